#pragma once
// --help and --version for the windowed programs, through Qt's command-line parser.
#include <QString>

namespace zaq {

// Prints the help or the version and ends the process when the command line asks for it; returns
// otherwise. Everything else on the command line is left to the program: an unknown option is no
// error here, and a file named like an option can be given as ./--help. Call while a
// QCoreApplication exists; a plain one, before the QApplication, lets a terminal without a
// display have the answer too.
void handleProgramOptions(const QString& description, const QString& argumentName = QString(),
                          const QString& argumentHelp = QString());

}  // namespace zaq
