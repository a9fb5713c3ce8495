// Replays saved inputs through a fuzz target without libFuzzer, so that every build,
// and CI, runs the corpus and the regression inputs: `replay PATH...`, each PATH a file
// or a directory whose regular files are replayed in name order. A broken check aborts;
// a path that cannot be read fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        (void)std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Named first, so that the input of a failed check shows in the test log.
    (void)std::fprintf(stderr, "%s\n", path.c_str());
    (void)std::fflush(stderr);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Made absolute before any input runs: a target may change the working directory.
    std::vector<fs::path> roots;
    for (int i = 1; i < argc; ++i)
        roots.push_back(fs::absolute(argv[i]));
    bool ok = true;
    std::size_t replayed = 0;
    for (const fs::path& root : roots) {
        std::error_code error;
        if (!fs::is_directory(root, error)) {
            ok = replay_file(root) && ok;
            ++replayed;
            continue;
        }
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file())
                files.push_back(it->path());
        if (error) {
            (void)std::fprintf(stderr, "cannot list %s: %s\n", root.c_str(), error.message().c_str());
            ok = false;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            ok = replay_file(file) && ok;
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    return ok ? 0 : 1;
}
