// The data server library's error output: catalog messages formatted once
// and handed to the server's report hook.
#include "dataserver/diz_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/fnl.h"

namespace {

// The system's text for an error number; strerror_r of the GNU library
// answers "Unknown error N" for numbers it has no text for.
const char *systemText(int errorNumber, char *buffer, size_t size) {
    const char *text = strerror_r(errorNumber, buffer, size);
    if (text == nullptr || strncmp(text, "Unknown error", 13) == 0) return DIZ_TEXT_UNKNOWN_ERRNO;
    return text;
}

// Formats catalog message number once into the report buffer and hands
// the finished text to the hook.
void report(int messageNumber, const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(int messageNumber, const char *format, ...) {
    char text[dizErrorTextSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, fvGetMsg(messageNumber, format), arguments);
    va_end(arguments);
    flsSyslogFunction(dizPriorityError, "%s", text);
}

}  // namespace

extern "C" {

flsSyslogFunc flsSyslogFunction = flsDefaultSyslog;

int flsDefaultSyslog(int priority, const char *format, ...) {
    if (priority != dizPriorityError) return 0;
    va_list arguments;
    va_start(arguments, format);
    int count = vfprintf(stderr, format, arguments);
    va_end(arguments);
    return count;
}

}  // extern "C"

void Signal_Error(const char *what, int errorNumber) {
    char buffer[256];
    // The catalog may replace the format, so the arguments go through the
    // one vararg path whatever the format turns out to be.
    report(dizMsgErrorReturnedBy, DIZ_TEXT_ERROR_RETURNED_BY, what != nullptr ? what : "",
           systemText(errorNumber, buffer, sizeof buffer));
}

// A message without arguments is copied, not formatted: nothing could fill
// a directive a catalog's text might hold.
void Signal_Error(int messageNumber, const char *format) {
    char text[dizErrorTextSize];
    snprintf(text, sizeof text, "%s", fvGetMsg(messageNumber, format != nullptr ? format : ""));
    flsSyslogFunction(dizPriorityError, "%s", text);
}

void Signal_Error(int messageNumber, const char *format, int errorNumber) {
    char buffer[256];
    report(messageNumber, format != nullptr ? format : "%s",
           systemText(errorNumber, buffer, sizeof buffer));
}

void Signal_Refusal(const char *format, ...) {
    char text[dizErrorTextSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    flsSyslogFunction(dizPriorityRefusal, "%s", text);
}
