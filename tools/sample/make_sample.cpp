// Writes the sample input: a 256 x 256 RGB picture (a sky over hills with a
// sun), channels-last, scaled to [-1, 1], six decimals per value. Integer
// arithmetic only, so the file is the same on every machine.
#include <cstdio>
#include <cstdlib>

static long clampByte(long v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned long noise = 12345;
    for (long y = 0; y < 256; ++y) {
        for (long x = 0; x < 256; ++x) {
            long horizon = 150 + (x * (255 - x)) / 400 - 20 * ((x / 32) % 2);
            long r, g, b;
            if (y < horizon) {
                r = 90 + y / 3;
                g = 140 + y / 4;
                b = 235 - y / 5;
            } else {
                r = 60 + (y - horizon);
                g = 150 - (y - horizon) / 2;
                b = 50;
            }
            long dx = x - 190, dy = y - 60;
            if (dx * dx + dy * dy < 24 * 24) r = 255, g = 220, b = 90;
            noise = noise * 1103515245 + 12345;
            long jitter = static_cast<long>((noise >> 16) % 17) - 8;
            long channel[3] = {clampByte(r + jitter), clampByte(g + jitter), clampByte(b + jitter)};
            for (int c = 0; c < 3; ++c) {
                // v / 127.5 - 1 as an exact six-decimal text: (v * 2000000 - 255000000) / 255 rounded.
                long micro = (channel[c] * 2000000 - 255000000);
                long q = (2 * micro + (micro >= 0 ? 255 : -255)) / 510;
                std::fprintf(out, "%s%s%ld.%06ld", (x | y | c) ? " " : "", q < 0 ? "-" : "", std::labs(q) / 1000000,
                             std::labs(q) % 1000000);
            }
        }
        std::fputc('\n', out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
