/*
 * replay_main.cpp - runs a fuzz target over every file of its corpus, as an
 * ordinary test: the seeds and every crash input found keep being checked in
 * the normal builds (and their sanitizers) without libFuzzer.
 *
 *   <target>_replay DIR-OR-FILE...
 */
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replayFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    /* Named before it runs: an input that crashes the target is the last one named. */
    fprintf(stderr, "replay: %s\n", path.c_str());
    /* libFuzzer never passes a null pointer; neither does the replay. */
    uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int failures = 0;
    unsigned replayed = 0;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files) {
                failures += replayFile(file);
                replayed++;
            }
        } else {
            failures += replayFile(arg);
            replayed++;
        }
    }
    printf("replayed %u inputs\n", replayed);
    if (replayed == 0) {
        fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    return failures ? 1 : 0;
}
