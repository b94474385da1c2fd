#include "runtime/program_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "runtime/desktop.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zaq {

namespace {

// Qt's own options, which QApplication takes out of the command line later (with one dash or two):
// known here, so that only options nobody knows are refused. Shown by --help-all.
struct QtOption {
    QStringList names;
    QString valueName;  // empty for a switch
    QString description;
};

QList<QtOption> qtOptions()
{
    return {
        {{QStringLiteral("platform")}, QStringLiteral("名称"), QStringLiteral("Qt 的平台插件（xcb、offscreen……）")},
        {{QStringLiteral("platformpluginpath")}, QStringLiteral("文件夹"), QStringLiteral("平台插件所在的文件夹")},
        {{QStringLiteral("platformtheme")}, QStringLiteral("名称"), QStringLiteral("平台主题")},
        {{QStringLiteral("plugin")}, QStringLiteral("名称"), QStringLiteral("再载入一个插件，可以给多次")},
        {{QStringLiteral("display")}, QStringLiteral("显示器"), QStringLiteral("要连接的 X 服务器，代替 DISPLAY")},
        {{QStringLiteral("geometry"), QStringLiteral("qwindowgeometry")}, QStringLiteral("几何"),
         QStringLiteral("第一个窗口的位置和大小，如 800x600+0+0")},
        {{QStringLiteral("title"), QStringLiteral("qwindowtitle")}, QStringLiteral("标题"), QStringLiteral("第一个窗口的标题")},
        {{QStringLiteral("icon"), QStringLiteral("qwindowicon")}, QStringLiteral("图标"), QStringLiteral("窗口的默认图标")},
        {{QStringLiteral("name")}, QStringLiteral("名称"), QStringLiteral("窗口的实例名（WM_CLASS）")},
        {{QStringLiteral("visual")}, QStringLiteral("编号"), QStringLiteral("X 的视觉编号")},
        {{QStringLiteral("session")}, QStringLiteral("会话"), QStringLiteral("恢复先前的会话")},
        {{QStringLiteral("style")}, QStringLiteral("样式"), QStringLiteral("界面样式（Fusion、Windows……）")},
        {{QStringLiteral("stylesheet")}, QStringLiteral("文件"), QStringLiteral("界面的样式表")},
        {{QStringLiteral("qmljsdebugger")}, QStringLiteral("值"), QStringLiteral("QML/JS 调试器的端口")},
        {{QStringLiteral("reverse")}, {}, QStringLiteral("界面从右到左排列（调试用）")},
        {{QStringLiteral("widgetcount")}, {}, QStringLiteral("结束时报告控件的数目（调试用）")},
        {{QStringLiteral("nograb")}, {}, QStringLiteral("从不抓住鼠标和键盘（调试用）")},
        {{QStringLiteral("dograb")}, {}, QStringLiteral("照常抓住鼠标和键盘（调试用）")},
        {{QStringLiteral("testability")}, {}, QStringLiteral("载入 Qt 的测试辅助库")},
    };
}

// The argument that gave the parser's unknown option `name`, as the user wrote it.
QString writtenOption(const QStringList& arguments, const QString& name)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--")) {
            break;
        }
        QString bare = argument;
        while (bare.startsWith(QLatin1Char('-'))) {
            bare.remove(0, 1);
        }
        if (bare.section(QLatin1Char('='), 0, 0) == name) {
            return argument;
        }
    }
    return QLatin1Char('-') + name;
}

[[noreturn]] void refuseCommandLine(const QString& why)
{
    const QString program = QCoreApplication::applicationName();
    const QString message = program + QStringLiteral("：") + why + QStringLiteral("\n运行 ") + program +
                            QStringLiteral(" --help 查看可用的选项。");
#ifdef _WIN32
    // A Windows program started from a shortcut or a console has no console of its own, so what
    // it writes goes nowhere: unless its output was handed to it, the refusal shows in a box, as
    // Qt shows --help and --version.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (!GetConsoleWindow() && !(startup.dwFlags & STARTF_USESTDHANDLES)) {
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(message.utf16()),
                    reinterpret_cast<const wchar_t*>(program.utf16()),
                    MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
        std::exit(2);
    }
#endif
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    std::exit(2);
}

}  // namespace

void handleProgramOptions(const QString& description, const QString& argumentName,
                          const QString& argumentHelp)
{
#ifdef _WIN32
    // Without a console the version shows in a box only as wide as its text, which would cut the
    // box's title (the program's name): the description under the version widens it, and says
    // which program this is.
    QCoreApplication::setApplicationVersion(QStringLiteral(ZAQ_VERSION "\n") + description);
#else
    QCoreApplication::setApplicationVersion(QStringLiteral(ZAQ_VERSION));
#endif
    installQtTranslations();  // the parser's own texts too
    const QStringList arguments = QCoreApplication::arguments();
    auto parse = [&](QCommandLineParser& parser, bool showQtOptions) {
        parser.setApplicationDescription(description);
        // Qt's options are words after one dash: -platform, -display.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        if (!argumentName.isEmpty()) {
            // Whatever follows the argument belongs to the program, options included.
            parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
            parser.addPositionalArgument(argumentName, argumentHelp, QLatin1Char('[') + argumentName + QLatin1Char(']'));
        }
        parser.addHelpOption();
        parser.addVersionOption();
        for (const QtOption& qt : qtOptions()) {
            QCommandLineOption option(qt.names, qt.description, qt.valueName);
            if (!showQtOptions) {
                option.setFlags(QCommandLineOption::HiddenFromHelp);
            }
            parser.addOption(option);
        }
        return parser.parse(arguments);
    };
    QCommandLineParser parser;
    if (!parse(parser, false)) {
        const QStringList unknown = parser.unknownOptionNames();
        refuseCommandLine(unknown.isEmpty()
                              ? parser.errorText()
                              : QStringLiteral("不认识的选项 ") + writtenOption(arguments, unknown.front()));
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        QCommandLineParser all;
        parse(all, true);
        all.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (argumentName.isEmpty() && !parser.positionalArguments().isEmpty()) {
        refuseCommandLine(QStringLiteral("多余的参数 ") + parser.positionalArguments().front());
    }
}

}  // namespace zaq
