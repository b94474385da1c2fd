#include "runtime/program_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace zaq {

void handleProgramOptions(const QString& description, const QString& argumentName,
                          const QString& argumentHelp)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(ZAQ_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    // Whatever follows the first argument belongs to the program, options included.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!argumentName.isEmpty()) {
        parser.addPositionalArgument(argumentName, argumentHelp);
    }
    // A parse error (an option this parser does not know) is not ours to report.
    if (!parser.parse(QCoreApplication::arguments())) {
        return;
    }
    if (parser.isSet(help)) {
        parser.showHelp(0);
    }
    if (parser.isSet(version)) {
        parser.showVersion();
    }
}

}  // namespace zaq
