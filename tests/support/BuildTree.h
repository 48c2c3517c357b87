#pragma once

#include <filesystem>
#include <string>

// The build tree the tests run from: its programs are in bin/, the window captures go to screenshots/.
// It reaches the tests through this one file, not through every test's compile flags, so that two build
// trees of one checkout (with and without the desktop program) share their compiled tests.
std::filesystem::path buildTree();
// A program of ours in the build tree: bin/ + name.
std::string builtProgram(const std::string& name);
