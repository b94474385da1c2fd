/*
 * Turns the numeric code of a failed conversion into one message on stderr, naming the source when
 * reading failed and the target when writing did.
 */
#include "tools/picture_conversion.h"

#include "tools/commands.h"

namespace zaq::tool {

void reportConversionError(std::string_view command, int code, const std::string& source,
                           const std::string& target)
{
    // Code -3 gives " (-3)", which ends the message.
    const std::string bracket = " (" + std::to_string(code) + ")";
    switch (code) {
    case -1:
        reportError(command, source, "no such file" + bracket);
        break;
    case -3:
        reportError(command, source, "not a picture this tool reads" + bracket);
        break;
    case -4:
        reportError(command, target, "cannot write the JPEG" + bracket);
        break;
    default:
        // -7: an empty file name (the numbers are checked while parsing).
        reportError(command, "\"\"", "empty file name" + bracket);
        break;
    }
}

}  // namespace zaq::tool
