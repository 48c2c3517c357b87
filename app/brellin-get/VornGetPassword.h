#pragma once

#include <string>

// Asks for a password on the controlling terminal, without echo, as curl and ssh do; standard input
// and output stay free for URLs and results.
namespace VornGetPassword {

// False with a message when there is no terminal to ask on or the answer could not be read.
bool Ask(const std::string& prompt, std::string& password, std::string& error);

} // namespace VornGetPassword
