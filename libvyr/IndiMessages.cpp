// SPDX-License-Identifier: GPL-3.0-or-later
// The INDI client library writes its messages ("creating new connection", "Dispatch command
// error" with the offending XML) straight to standard error and offers no hook for them. libvyr
// links the library in and has the linker route those two writers (--wrap) here, so that the
// messages go to the library's log instead of the program's terminal.
#ifdef LIBVYR_INDI_MESSAGES_ROUTED

#include <lilxml.h>
#include <stdio.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "libvyr/CallLog.h"

namespace {

// One log line: runs of white space (the XML's line breaks and indents) become one space.
void Note(const char* text, size_t size) {
    std::string line = "INDI client: ";
    bool space = false;
    for (size_t i = 0; i < size && text[i]; ++i) {
        const char c = text[i];
        const bool white = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (white) {
            space = true;
            continue;
        }
        if (space && line.back() != ' ') line += ' ';
        space = false;
        line += c;
    }
    vyrsim::LogNote(line.c_str());
}

}  // namespace

extern "C" {

void __real_prXMLEle(FILE* file, XMLEle* element, int level);

void __wrap_IDLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) Note(text, sizeof text);
}

void __wrap_prXMLEle(FILE* file, XMLEle* element, int level) {
    if (file != stderr) {
        __real_prXMLEle(file, element, level);
        return;
    }
    char* text = nullptr;
    size_t size = 0;
    if (FILE* memory = open_memstream(&text, &size)) {
        __real_prXMLEle(memory, element, level);
        fclose(memory);
        Note(text, size);
    }
    free(text);
}

}  // extern "C"

#endif  // LIBVYR_INDI_MESSAGES_ROUTED
