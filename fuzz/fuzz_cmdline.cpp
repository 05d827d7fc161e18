// The command line: splitting one text into words, and the entry's and the
// application's option scans over those words.
//
// Checks on every input:
// - the split fills at most the table, entry 0 is "prog", and no word is
//   empty or keeps a quote;
// - the scans keep their values in range and point only into the table;
// - an automatic output name keeps the source's folder and ends in the
//   format's extension.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_entry.h"
#include "app/shell/zintra_instance.h"

namespace {

bool in_table(const char* p, int argc, char* const* args) {
    for (int i = 0; i < argc; i++)
        if (p == args[i]) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (text.size() >= ZINTRA_CMDLINE_BUF) text.resize(ZINTRA_CMDLINE_BUF - 1);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    char* args[ZINTRA_MAX_ARGS + 1] = {};
    int argc = zintra_split_command_line(buf.data(), args, ZINTRA_MAX_ARGS);
    if (argc < 1 || argc > ZINTRA_MAX_ARGS || args[ZINTRA_MAX_ARGS] || std::strcmp(args[0], "prog") != 0)
        std::abort();
    for (int i = 1; i < argc; i++) {
        if (!*args[i] || std::strchr(args[i], '"') || std::strchr(args[i], 1)) std::abort();
        if (args[i] < buf.data() || args[i] >= buf.data() + buf.size()) std::abort();
    }

    zintra_entry_options entry;
    zintra_scan_entry_options(argc, args, &entry);
    if (entry.cfg && !in_table(entry.cfg, argc, args)) std::abort();
    zintra_is_help_request(argc, args);
    zintra_instance_wanted(argc, args);

    zintra_app_args app;
    zintra_scan_app_args(argc, args, &app);
    if (app.volume > ZINTRA_MAX_VOLUME || app.quality < 0 || app.quality > ZINTRA_MAX_QUALITY) std::abort();
    if (app.format_index < 0 || app.format_index > 4) std::abort();
    if ((app.source && !in_table(app.source, argc, args)) || (app.output && !in_table(app.output, argc, args)))
        std::abort();
    if (app.source) {
        int type = 0, sample = 0;
        zintra_export_format_of_index(app.format_index, &type, &sample);
        std::string out = zintra_cmdline_output_name(".", app.source, type);
        std::string src = app.source;
        size_t slash = src.find_last_of('/');
        if (out != ".") {
            if (slash != std::string::npos && out.compare(0, slash + 1, src, 0, slash + 1) != 0) std::abort();
            const char* ext = type == 5 ? ".flac" : type == 3 ? ".ogg" : ".wav";
            if (out.size() < std::strlen(ext) || out.compare(out.size() - std::strlen(ext), std::string::npos, ext) != 0)
                std::abort();
        }
    }
    return 0;
}
