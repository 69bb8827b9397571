// The deployment tool (brv_make_deployment, crypto/tool): makes the cipher part of a deployment
// settings file, so a deployment's values fit together: a new built-in password (31 letters and
// digits), a new built-in key (28 letters and digits, used by Blowfish as its own bytes) enciphered
// with triple DES under that password, and the value of every "name = value" line of the input file
// enciphered with Blowfish under the built-in key.
//
// The input file has the form of a deployment settings file (UTF-8, one "name = value" per line,
// blanks around name and value dropped, blank lines and lines starting with '#' ignored). A line of
// another form, a value that is not UTF-8, a name given twice and a name of one of the two settings
// the tool makes are refused before anything is written: the deployment would otherwise lose or
// change a value without notice. Messages name the line, never its text.
//
// Plain values come from a file, never from the command line, and never appear in the output or in
// a message.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace brv {

// Runs the tool on its arguments (the program name left out): the settings go to out, messages to err.
// Returns the exit status: 0 done; 1 the input is unreadable or refused, or the settings could not be
// written; 2 wrong usage.
int MakeDeployment(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brv
