// The block version for x86-64 processors with AVX: 128-bit instructions in
// their three-operand form, which spares the register copies of the older
// two-operand one. The processor is asked once whether it has them.
//
// For a block of 16 bytes, each byte x becomes a 4-byte slot holding its
// hundreds, tens and ones digits and a blank, computed in 16-bit lanes:
//   q = x * 6554 >> 16 = x / 10 and h = x * 656 >> 16 = x / 100 (exact for
//   every byte), ones o = x - 10q, and the pair of hundreds and tens
//   h + 256 (q - 10h) = 256q - 2559h.
// A byte below 100 skips its first digit, one below 10 its first two. Each
// group of four slots is then packed by one byte shuffle, whose pattern is
// picked by the group's four skips (3^4 = 81 patterns), and stored whole:
// 16 bytes, of which the group's text takes 8 to 16.
//
// Published techniques this builds on (their ideas, none of their code):
// the quotients by 10 and 100 as multiplications by scaled reciprocals
// (Torbjorn Granlund and Peter L. Montgomery, "Division by Invariant
// Integers using Multiplication", PLDI 1994), and a byte shuffle whose
// pattern a table gives for each combination of lengths, as Stream VByte
// decodes its integers (Daniel Lemire, Nathan Kurz and Christoph Rupp,
// "Stream VByte: Faster Byte-Oriented Integer Compression", 2018).
#include "client/byte_blocks.h"

#include <cpuid.h>
#include <immintrin.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace client_detail {

namespace {

// For the skips s0..s3 of a group's four bytes (0, 1 or 2 leading digits
// dropped), row s0 + 3 s1 + 9 s2 + 27 s3: the shuffle taking the kept bytes
// of the four slots in order, and the length of the text. A row is 32
// bytes, so that the arithmetic that makes the index makes its offset.
struct GroupPattern {
    unsigned char shuffle[16];
    unsigned char length;
    unsigned char unused[15];
};
static_assert(sizeof(GroupPattern) == 32);

struct GroupPatterns {
    alignas(32) GroupPattern row[81];
    constexpr GroupPatterns() : row{} {
        for (int index = 0; index < 81; ++index) {
            GroupPattern& pattern = row[index];
            int at = 0;
            int skips = index;
            for (int slot = 0; slot < 4; ++slot, skips /= 3) {
                for (int byte = skips % 3; byte < 4; ++byte) {
                    pattern.shuffle[at++] = static_cast<unsigned char>(4 * slot + byte);
                }
            }
            pattern.length = static_cast<unsigned char>(at);
            // The rest of the store is zeros, overwritten by the next text.
            for (; at < 16; ++at) pattern.shuffle[at] = 0x80;
        }
    }
};
constexpr GroupPatterns group_patterns;

__attribute__((target("avx"))) void append_group(char*& out, __m128i slots, unsigned offset) {
    const auto* pattern = reinterpret_cast<const unsigned char*>(group_patterns.row) + offset;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(slots, shuffle));
    out += pattern[offsetof(GroupPattern, length)];
}

// The multipliers of the digit arithmetic, each in every 16-bit lane.
struct Multipliers {
    __m128i tenth, hundredth, ten, hundreds_and_tens;
};

// The slots of eight bytes widened to 16-bit lanes: the first four, then
// the last four.
struct SlotPair {
    __m128i first, last;
};

__attribute__((target("avx"))) SlotPair slots_of(__m128i x, const Multipliers& by) {
    const __m128i tens = _mm_mulhi_epu16(x, by.tenth);
    const __m128i hundreds = _mm_mulhi_epu16(x, by.hundredth);
    // The digits and the blank as characters: the hundreds in the low byte
    // of `leading` and the tens in its high byte, the ones in the low byte
    // of `trailing` and the blank in its high byte.
    const __m128i leading = _mm_add_epi16(
        _mm_sub_epi16(_mm_slli_epi16(tens, 8), _mm_mullo_epi16(hundreds, by.hundreds_and_tens)),
        _mm_set1_epi16(0x3030));
    const __m128i trailing =
        _mm_add_epi16(_mm_sub_epi16(x, _mm_mullo_epi16(tens, by.ten)), _mm_set1_epi16(0x2030));
    return {_mm_unpacklo_epi16(leading, trailing), _mm_unpackhi_epi16(leading, trailing)};
}

__attribute__((target("avx"))) int append_blocks_avx(const unsigned char* bytes, int count,
                                                     char*& out) {
    Multipliers by{_mm_set1_epi16(6554), _mm_set1_epi16(656), _mm_set1_epi16(10),
                   _mm_set1_epi16(2559)};
    // Hidden from the compiler, which would otherwise turn each one-step
    // multiplication by a known constant into three or four shifts and adds.
    __asm__("" : "+x"(by.ten), "+x"(by.hundreds_and_tens));
    const __m128i zero = _mm_setzero_si128();
    char* at = out;
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        // A lane of all ones where a byte reaches 10, or 100: max(x, c) == x.
        const __m128i from_ten = _mm_cmpeq_epi8(_mm_max_epu8(block, _mm_set1_epi8(10)), block);
        const __m128i from_hundred = _mm_cmpeq_epi8(_mm_max_epu8(block, _mm_set1_epi8(100)), block);
        const __m128i skips = _mm_add_epi8(_mm_add_epi8(_mm_set1_epi8(2), from_ten), from_hundred);
        // Each group's row offset: 32 (s0 + 3 s1) in each 16-bit lane, then
        // 32 (s0 + 3 s1) + 9 * 32 (s2 + 3 s3).
        const __m128i offsets = _mm_madd_epi16(
            _mm_maddubs_epi16(skips, _mm_set1_epi16(96 << 8 | 32)), _mm_set1_epi32(9 << 16 | 1));
        const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(offsets));
        const auto high =
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
        const SlotPair first = slots_of(_mm_unpacklo_epi8(block, zero), by);
        const SlotPair last = slots_of(_mm_unpackhi_epi8(block, zero), by);
        append_group(at, first.first, static_cast<unsigned>(low));
        append_group(at, first.last, static_cast<unsigned>(low >> 32));
        append_group(at, last.first, static_cast<unsigned>(high));
        append_group(at, last.last, static_cast<unsigned>(high >> 32));
    }
    out = at;
    return done;
}

// AVX, and a system that keeps the vector registers across switches.
bool processor_has_avx() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
    unsigned saved_low, saved_high;
    __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    constexpr unsigned sse_and_avx_state = 0x6;
    return (saved_low & sse_and_avx_state) == sse_and_avx_state;
}

// 0 until asked, then 1 or -1. Asking costs a trap to the hypervisor on a
// virtual machine, so it is done once.
std::atomic<int> avx_known{0};

bool has_avx() {
    int known = avx_known.load(std::memory_order_relaxed);
    if (known == 0) {
        known = processor_has_avx() ? 1 : -1;
        avx_known.store(known, std::memory_order_relaxed);
    }
    return known > 0;
}

}  // namespace

int append_byte_blocks(const unsigned char* bytes, int count, char*& out) {
    return has_avx() ? append_blocks_avx(bytes, count, out) : 0;
}

}  // namespace client_detail
