// Movie indexes built field by field, for tables no writer makes (counts and
// sizes that claim more than a file holds), and a way to read them in a child
// process whose memory is capped, so a reader that believes such a table
// fails there instead of taking the machine's memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace QVTest {

// One JPEG track's tables, written as given.
struct HostileTrack {
    // stsz: a constant size, or 0 for a table of `sizes`.
    uint32_t constantSize = 0;
    uint32_t sampleCount = 0;
    std::vector<uint32_t> sizes;
    // stts runs: (count, delta).
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    // stsc entries: (first chunk, samples per chunk); description 1.
    std::vector<std::pair<uint32_t, uint32_t>> chunkRuns;
    std::vector<uint32_t> chunkOffsets;
};

// Pictures of one constant size: `count` of them, `perChunk` in each chunk,
// a chunk at each offset, 1/600 s apart.
inline HostileTrack constantSizeTrack(uint32_t size, uint32_t count, std::vector<uint32_t> chunkOffsets,
                                      uint32_t perChunk) {
    HostileTrack t;
    t.constantSize = size;
    t.sampleCount = count;
    t.runs = {{count, 1}};
    t.chunkRuns = {{1, perChunk}};
    t.chunkOffsets = std::move(chunkOffsets);
    return t;
}

// A moov atom with an mvhd and one JPEG track of 320x240 holding `t`.
inline std::vector<uint8_t> hostileMoov(const HostileTrack& t) {
    std::vector<uint8_t> b;
    auto u8 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&](uint32_t v) {
        u8(v >> 8);
        u8(v);
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    auto zeros = [&](size_t n) { b.resize(b.size() + n, 0); };
    std::function<void(const char*, const std::function<void()>&)> box =
        [&](const char* type, const std::function<void()>& body) {
            const size_t start = b.size();
            u32(0);
            for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(type[i]));
            body();
            const auto size = static_cast<uint32_t>(b.size() - start);
            for (int i = 0; i < 4; ++i) b[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        };
    box("moov", [&] {
        box("mvhd", [&] {
            zeros(12);  // version, flags, creation and modification times
            u32(600);   // timescale
            u32(0);     // duration
            zeros(76);  // rate, volume, reserved, matrix, preview to current time
            u32(2);     // next track id: one track
        });
        box("trak", [&] {
            box("mdia", [&] {
                box("mdhd", [&] {
                    zeros(12);
                    u32(600);
                    zeros(8);
                });
                box("minf", [&] {
                    box("stbl", [&] {
                        box("stsd", [&] {
                            u32(0);
                            u32(1);
                            box("jpeg", [&] {
                                zeros(6);
                                u16(1);
                                zeros(16);
                                u16(320);
                                u16(240);
                                zeros(46);
                                u16(24);
                                u16(0xFFFF);
                            });
                        });
                        box("stts", [&] {
                            u32(0);
                            u32(static_cast<uint32_t>(t.runs.size()));
                            for (const auto& [count, delta] : t.runs) {
                                u32(count);
                                u32(delta);
                            }
                        });
                        box("stsz", [&] {
                            u32(0);
                            u32(t.constantSize);
                            u32(t.sampleCount);
                            for (uint32_t size : t.sizes) u32(size);
                        });
                        box("stsc", [&] {
                            u32(0);
                            u32(static_cast<uint32_t>(t.chunkRuns.size()));
                            for (const auto& [first, perChunk] : t.chunkRuns) {
                                u32(first);
                                u32(perChunk);
                                u32(1);
                            }
                        });
                        box("stco", [&] {
                            u32(0);
                            u32(static_cast<uint32_t>(t.chunkOffsets.size()));
                            for (uint32_t offset : t.chunkOffsets) u32(offset);
                        });
                    });
                });
            });
        });
    });
    return b;
}

// Writes `moov` followed by an mdat atom that fills the file up to `length`
// bytes; the media data is a hole, so a large file costs no disk.
inline bool writeSparseMovie(const std::filesystem::path& path, const std::vector<uint8_t>& moov,
                             uint64_t length) {
    std::vector<uint8_t> head = moov;
    const uint64_t mdat = length - moov.size();
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(mdat >> (24 - 8 * i)));
    head.insert(head.end(), {'m', 'd', 'a', 't'});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    std::filesystem::resize_file(path, length, ec);
    return ok && !ec;
}

// What runInMemoryBudget gives when the work threw std::bad_alloc, or when
// the child ended without an answer.
inline constexpr int kThrewBadAlloc = -1'000'001;
inline constexpr int kChildDied = -1'000'002;

// Runs `work` in a child process whose address space may grow by at most
// `budgetBytes` beyond the parent's, and returns its result. The sanitizers
// reserve terabytes of address space, so there the child runs unlimited.
inline int runInMemoryBudget(uint64_t budgetBytes, const std::function<int()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return kChildDied;
    const pid_t pid = ::fork();
    if (pid < 0) return kChildDied;
    if (pid == 0) {
        ::close(fds[0]);
#if !defined(QV_SANITIZE_ADDRESS) && !defined(QV_SANITIZE_THREAD)
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const uint64_t used = uint64_t{pages} * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{used + budgetBytes, used + budgetBytes};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
#else
        (void)budgetBytes;
#endif
        int result = kChildDied;
        try {
            result = work();
        } catch (const std::bad_alloc&) {
            result = kThrewBadAlloc;
        }
        const bool written = ::write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    int result = kChildDied;
    if (::read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = kChildDied;
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace QVTest
