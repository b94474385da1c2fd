#pragma once
// --help and --version for the windowed programs, through Qt's command-line parser.
#include <QString>

namespace zaq {

// Prints the help or the version and ends the process when the command line asks for it, and
// refuses what no one takes: an option unknown to the program and to Qt (whose own options, such
// as -platform, -display or -style, pass on to the QApplication), or, without `argumentName`, any
// argument; it says so on stderr, naming it and --help, and ends the process with 2. Returns
// otherwise. Everything after the argument is left to the program, options included, so that a
// file named like an option can be given as ./--help. Call while a QCoreApplication exists; a
// plain one, before the QApplication, lets a terminal without a display have the answer too.
void handleProgramOptions(const QString& description, const QString& argumentName = QString(),
                          const QString& argumentHelp = QString());

}  // namespace zaq
