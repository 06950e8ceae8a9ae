// Texts of the resource library, looked up by their string numbers.
#pragma once

#include <QString>

#include <initializer_list>

#include "platform/core/types.h"

namespace vg::console {

// String numbers used by more than one place.
inline constexpr UINT kStrAppTitle = 0xE000;        // the application title
inline constexpr UINT kStrFailedToComplete = 3292;  // "Error: Failed to complete this operation."
inline constexpr UINT kStrTargetServer = 3591;      // "Target server: %s"
inline constexpr UINT kStrNotResponding = 3684;     // "The Information Server is not responding."
inline constexpr UINT kStrFillAllFields =
    3255;  // "Fill in all the blank fields before proceeding."
inline constexpr UINT kStrFailedToConnectServer = 3401;  // "... Information Server [%s]."
inline constexpr UINT kStrFailedToLogOn =
    3578;  // "Error: Failed to log on to the Information Server."

// The text of string `id` in the language of the loaded resource library (English source text
// when the library has no translation for it); empty for a number the library does not hold.
QString resString(UINT id);

// resString(id) with "%s" (and "%d") replaced in order by the arguments.
QString resFormat(UINT id, const QString& first);
// resString(id) with each "%s" replaced in order by the next argument (left as it is when the
// arguments run out).
QString resFormatAll(UINT id, std::initializer_list<QString> arguments);

// True when the library holds the number.
bool hasResString(UINT id);

}  // namespace vg::console
