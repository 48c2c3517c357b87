/*
 * Joins the compiled-in build folder with bin/ and a name.
 */
#include "tests/support/BuildTree.h"

std::filesystem::path buildTree() {
    return BRELLIN_BINARY_DIR;
}

std::string builtProgram(const std::string& name) {
    return (buildTree() / "bin" / name).string();
}
