// The benchmark's copy bound: reads every input in 1 MiB blocks and writes
// SIZE bytes in 1 MiB blocks, reading the inputs again from the start while
// the output needs more. Built by scripts/bench.sh.
//
//   bench_copy_bound SIZE OUTPUT INPUT...
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    long long size = std::atoll(argv[1]);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 1;
    std::vector<char> block(1 << 20);
    while (size > 0) {
        for (int i = 3; i < argc && size > 0; ++i) {
            std::FILE* in = std::fopen(argv[i], "rb");
            if (!in)
                return 1;
            std::size_t n;
            while (size > 0 && (n = std::fread(block.data(), 1, block.size(), in)) > 0) {
                if (static_cast<long long>(n) > size)
                    n = static_cast<std::size_t>(size);
                if (std::fwrite(block.data(), 1, n, out) != n)
                    return 1;
                size -= static_cast<long long>(n);
            }
            std::fclose(in);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
