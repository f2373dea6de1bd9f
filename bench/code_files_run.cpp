// Runs one conversion of the file set in FOLDER for Quendric (width 380)
// and prints the summary. Usage: code_files_run FOLDER
#include "record_coder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: code_files_run FOLDER\n");
        return 2;
    }
    std::string last;
    std::size_t texts = 0;
    marrowby::codeFiles(
        marrowby::kQuendricProfile,
        [&](std::string_view text) {
            ++texts;
            last = text;
        },
        argv[1]);
    std::printf("%s (%zu status texts)\n", last.c_str(), texts);
    return 0;
}
