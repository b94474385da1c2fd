#include "runtime/program_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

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
        parser.addPositionalArgument(argumentName, argumentHelp, QLatin1Char('[') + argumentName + QLatin1Char(']'));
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

void requireX11Desktop(const char* program)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0) {
        return;  // another platform chosen on purpose (tests run offscreen)
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "%s：需要 X11 桌面才能运行，但环境变量 DISPLAY 没有设置。\n", program);
        std::exit(1);
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) {
        std::fprintf(stderr, "%s：需要 X11 桌面才能运行，但连接不上环境变量 DISPLAY 所指的 X 服务器（%s）。\n",
                     program, display);
        std::exit(1);
    }
}

}  // namespace zaq
