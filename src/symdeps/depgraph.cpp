#include "symdeps/depgraph.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "symdeps/parallel.h"

namespace symdeps {
namespace {

// The first eight bytes of `name` as a number that orders as they do, zeros
// after a shorter name. Names whose keys differ are in the order of their
// keys; only names with the same key need comparing in full.
std::uint64_t sort_key(std::string_view name) {
    std::uint64_t key = 0;
    if (name.size() >= 8) {
        std::memcpy(&key, name.data(), 8);
        return __builtin_bswap64(key);
    }
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return key;
}

// One need or export record of one object. The table is made by sorting
// these, no hashing at all: nothing a file's names can choose makes it
// slower than a sort of its uses, and equal names meet as neighbours.
struct Use {
    std::uint64_t key;
    const char* name;
    std::uint32_t size : 31;
    std::uint32_t exported : 1;  // 0 for a need, so that an object's needs come first
    std::uint32_t object;

    std::string_view text() const { return {name, size}; }
};
// The sort moves each use several times: 24 bytes, not 32, for the size of
// a name in 31 bits. A longer name, which only a file of more than 2 GiB
// can hold, ends the run.
static_assert(sizeof(Use) == 24);
constexpr std::size_t longest_name = (std::size_t{1} << 31) - 1;

// Whether two uses name the same symbol, with the same key. A name holds no
// NUL, so equal keys mean the same short name, or the same first eight
// bytes; and the names an object uses twice are one copy (the reader keeps
// each once), which needs no comparing.
bool same_name(const Use& a, const Use& b) {
    if (a.key != b.key) return false;
    if (a.name == b.name && a.size == b.size) return true;
    if (a.size <= 8 && b.size <= 8) return a.size == b.size;
    return a.text().substr(8) == b.text().substr(8);
}

// Name, then object, then needs before exports: a total order, so the sort
// gives the same table for any number of threads.
bool before(const Use& a, const Use& b) {
    if (a.key != b.key) return a.key < b.key;
    if (!(a.name == b.name && a.size == b.size) && (a.size > 8 || b.size > 8)) {
        const int order = a.text().substr(8).compare(b.text().substr(8));
        if (order != 0) return order < 0;
    }
    if (a.object != b.object) return a.object < b.object;
    return a.exported < b.exported;
}

// Calls visit(use) for each need, then each export record, of `object`,
// the object of number `index`.
template <typename Visit>
void for_each_use(const ObjectInfo& object, std::uint32_t index, const Visit& visit) {
    const auto use = [&](std::string_view name, std::uint32_t exported) {
        if (name.size() > longest_name) throw std::length_error("a name of more than 2 GiB");
        visit(Use{sort_key(name), name.data(), static_cast<std::uint32_t>(name.size()), exported,
                  index});
    };
    for (const std::string_view need : object.needs) use(need, 0);
    for (const Export& e : object.exports) use(e.name(), 1);
}

std::size_t use_count(const ObjectInfo& object) {
    return object.needs.size() + object.exports.size();
}

// Keys that cut a piece's uses into stretches of about equal size, each
// standing for `weight` uses.
struct alignas(written_apart) KeySample {
    std::vector<std::uint64_t> keys;
    double weight = 0;
};

// The keys that cut `uses` uses, sampled piece by piece, into about
// `buckets` ranges of as many uses each, in increasing order. A use belongs
// to the range of the first bound above its key.
std::vector<std::uint64_t> bucket_bounds(std::span<const KeySample> samples, std::size_t uses,
                                         std::size_t buckets) {
    std::vector<std::pair<std::uint64_t, double>> weighed;
    for (const KeySample& sample : samples)
        for (const std::uint64_t key : sample.keys) weighed.emplace_back(key, sample.weight);
    std::sort(weighed.begin(), weighed.end());
    std::vector<std::uint64_t> bounds;
    double below = 0;
    std::size_t b = 1;
    for (const auto& [key, weight] : weighed) {
        below += weight;
        if (b == buckets) break;
        if (below < static_cast<double>(b * uses) / static_cast<double>(buckets)) continue;
        if (bounds.empty() || key > bounds.back()) bounds.push_back(key);
        ++b;
    }
    return bounds;
}

// Fewer uses than this are sorted on one thread: handing out their buckets
// would cost more than it saves.
constexpr std::size_t least_sorted_apart = 1 << 14;

// The uses of a set's objects, sorted, on up to `jobs` threads. On one
// thread they are collected object by object and sorted where they lie.
// With more, the keys of a sample cut the range of keys into about as many
// buckets as a sort in pieces would have; each piece of objects counts its
// uses per bucket, then puts them straight in place, the pieces side by
// side; then each bucket is sorted on its own. Every use of one key goes to
// one bucket, so the buckets in order are the sorted whole. Names that
// chosen files make share their first eight bytes only fill one bucket,
// which is sorted as the whole would be on one thread. The uses are
// written once, to their buckets: collecting them first in object order
// would cost a second array as large, all fresh pages, and two passes over it.
Buffer<Use> sorted_uses(const TargetSet& set, std::span<const ObjectInfo> objects, unsigned jobs) {
    const Pieces pieces = pieces_for(set.objects.size(), jobs, 1024);
    const std::size_t count = pieces.number();
    const auto object_of = [&](std::size_t k) -> const ObjectInfo& {
        return objects[set.objects[k]];
    };
    const auto index_of = [&](std::size_t k) { return static_cast<std::uint32_t>(set.objects[k]); };
    // first[p + 1]: the uses of piece p, then where piece p's uses begin.
    std::vector<std::size_t> first(count + 1, 0);
    std::vector<KeySample> samples(count);
    constexpr std::size_t samples_per_piece = 32;
    parallel_for(jobs, count, [&](std::size_t p) {
        std::size_t uses = 0;
        for (std::size_t k = pieces.begin(p); k < pieces.end(p); ++k)
            uses += use_count(object_of(k));
        first[p + 1] = uses;
        if (jobs <= 1 || uses == 0) return;
        // Evenly spread over the piece's uses; the piece's objects are in the cache now.
        KeySample& sample = samples[p];
        const std::size_t taken = std::min(uses, samples_per_piece);
        sample.weight = static_cast<double>(uses) / static_cast<double>(taken);
        sample.keys.reserve(taken);
        std::size_t seen = 0;
        for (std::size_t k = pieces.begin(p); k < pieces.end(p) && sample.keys.size() < taken;
             ++k) {
            for_each_use(object_of(k), 0, [&](const Use& use) {
                const std::size_t next = sample.keys.size();
                if (next < taken && seen++ == (2 * next + 1) * uses / (2 * taken))
                    sample.keys.push_back(use.key);
            });
        }
    });
    for (std::size_t p = 0; p < count; ++p) first[p + 1] += first[p];
    const std::size_t total = first.back();
    if (jobs <= 1 || total <= least_sorted_apart) {
        Buffer<Use> uses(total);
        parallel_for(jobs, count, [&](std::size_t p) {
            Use* at = uses.data() + first[p];
            for (std::size_t k = pieces.begin(p); k < pieces.end(p); ++k)
                for_each_use(object_of(k), index_of(k), [&](const Use& use) { *at++ = use; });
        });
        std::sort(uses.begin(), uses.end(), before);
        return uses;
    }
    // Buckets of a few thousand uses: small sorts, and enough of them that
    // an uneven one leaves no thread waiting long.
    const std::size_t buckets_wanted = pieces_for(total, jobs, 1 << 13).number();
    const std::vector<std::uint64_t> bounds = bucket_bounds(samples, total, buckets_wanted);
    const std::size_t buckets = bounds.size() + 1;
    const auto bucket_of = [&](const Use& use) {
        return static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), use.key) -
                                        bounds.begin());
    };
    // at[p * stride + b]: where piece p puts its first use of bucket b. Each
    // piece's counts lie apart from the next piece's, which another thread
    // counts at the same time.
    constexpr std::size_t per_line = written_apart / sizeof(std::size_t);
    const std::size_t stride = (buckets + per_line - 1) / per_line * per_line;
    std::vector<std::size_t> at(count * stride, 0);
    parallel_for(jobs, count, [&](std::size_t p) {
        std::size_t* const in = &at[p * stride];
        for (std::size_t k = pieces.begin(p); k < pieces.end(p); ++k)
            for_each_use(object_of(k), 0, [&](const Use& use) { ++in[bucket_of(use)]; });
    });
    std::vector<std::size_t> bucket_start(buckets + 1, 0);
    for (std::size_t b = 0, place = 0; b < buckets; ++b) {
        bucket_start[b] = place;
        for (std::size_t p = 0; p < count; ++p) {
            const std::size_t n = at[p * stride + b];
            at[p * stride + b] = place;
            place += n;
        }
    }
    bucket_start[buckets] = total;
    Buffer<Use> sorted(total);
    parallel_for(jobs, count, [&](std::size_t p) {
        std::size_t* const next = &at[p * stride];
        for (std::size_t k = pieces.begin(p); k < pieces.end(p); ++k)
            for_each_use(object_of(k), index_of(k),
                         [&](const Use& use) { sorted[next[bucket_of(use)]++] = use; });
    });
    parallel_for(jobs, buckets, [&](std::size_t b) {
        std::sort(sorted.begin() + bucket_start[b], sorted.begin() + bucket_start[b + 1], before);
    });
    return sorted;
}

// The use's name copied to `to`. A name of up to eight bytes is all in its
// key, and is made from it: the table's names are read in the order of the
// rows, and the objects' copies of them lie scattered, a miss of the cache
// each.
std::string_view copy_name(const Use& use, char* to) {
    if (use.size == 0) return {};  // `to` may be null then: the names may fill no byte
    if (use.size <= 8) {
        const std::uint64_t bytes = __builtin_bswap64(use.key);
        std::memcpy(to, &bytes, use.size);
    } else {
        std::memcpy(to, use.name, use.size);
    }
    return {to, use.size};
}

// The objects of each target, the sets in the order in which their first
// object appears. Made in pieces of objects side by side: each piece finds
// its own targets in the order it meets them, and once they are numbered
// across the pieces, counts its objects of each and puts them in place.
std::vector<TargetSet> split_by_target(std::span<const ObjectInfo> objects, unsigned jobs) {
    const Pieces pieces = pieces_for(objects.size(), jobs, 4096);
    const std::size_t count = pieces.number();
    // Per piece: its targets in the order it meets them, how many of its
    // objects each has, and their sets' numbers. Each object's place in
    // its piece's list.
    struct PieceTargets {
        std::vector<Target> targets;
        std::vector<std::size_t> objects, set;
    };
    std::vector<PieceTargets> found(count);
    // Neither this nor the sets' lists is cleared first: every element is
    // written, each piece writing its own.
    Buffer<std::uint32_t> place(objects.size());
    parallel_for(jobs, count, [&](std::size_t p) {
        PieceTargets& piece = found[p];
        std::map<Target, std::uint32_t> by_target;
        // Objects of one target most often stand together: each of a run
        // after the first goes to the target of the one before without a
        // look-up.
        for (std::size_t i = pieces.begin(p); i < pieces.end(p); ++i) {
            if (i > pieces.begin(p) && objects[i].target == objects[i - 1].target) {
                place[i] = place[i - 1];
            } else {
                const auto [it, added] = by_target.try_emplace(
                    objects[i].target, static_cast<std::uint32_t>(piece.targets.size()));
                if (added) {
                    piece.targets.push_back(objects[i].target);
                    piece.objects.push_back(0);
                }
                place[i] = it->second;
            }
            ++piece.objects[place[i]];
        }
    });
    std::vector<TargetSet> sets;
    std::map<Target, std::size_t> by_target;
    std::vector<std::size_t> sizes;
    for (PieceTargets& piece : found) {
        for (std::size_t t = 0; t < piece.targets.size(); ++t) {
            const auto [it, added] = by_target.try_emplace(piece.targets[t], sets.size());
            if (added) {
                sets.push_back(TargetSet{piece.targets[t], {}, {}, {}, {}});
                sizes.push_back(0);
            }
            // From here on, where the piece's first object of the target goes.
            piece.set.push_back(it->second);
            const std::size_t at = sizes[it->second];
            sizes[it->second] += piece.objects[t];
            piece.objects[t] = at;
        }
    }
    for (std::size_t k = 0; k < sets.size(); ++k) sets[k].objects = Buffer<std::size_t>(sizes[k]);
    parallel_for(jobs, count, [&](std::size_t p) {
        PieceTargets& piece = found[p];
        for (std::size_t i = pieces.begin(p); i < pieces.end(p); ++i)
            sets[piece.set[place[i]]].objects[piece.objects[place[i]]++] = i;
    });
    return sets;
}

// The rows of sorted uses. Made in pieces side by side: each piece starts at
// the first row that starts in it, counts its rows and their lists, and
// once every piece knows where its part of the table begins, fills it in.
void make_rows(TargetSet& set, std::span<const Use> uses, unsigned jobs) {
    const Pieces pieces = pieces_for(uses.size(), jobs, 1 << 14);
    const std::size_t count = pieces.number();
    const auto row_starts = [&](std::size_t i) {
        return i == 0 || !same_name(uses[i - 1], uses[i]);
    };
    // A need of an object that needs the symbol already is not listed again.
    const auto listed = [&](std::size_t i) {
        return uses[i].exported || i == 0 || uses[i - 1].exported ||
               uses[i - 1].object != uses[i].object || !same_name(uses[i - 1], uses[i]);
    };
    std::vector<std::size_t> begin(count + 1, uses.size());
    // Per piece: its rows, the entries of the row it starts in the middle
    // of (listed with that row, by the piece before), and its own entries.
    // And the bytes of the names of its rows.
    std::vector<std::size_t> rows(count + 1, 0), leading(count, 0), entries(count + 1, 0),
        name_bytes(count + 1, 0);
    parallel_for(jobs, count, [&](std::size_t p) {
        std::size_t i = pieces.begin(p), lead = 0;
        for (; i < pieces.end(p) && !row_starts(i); ++i) lead += listed(i);
        begin[p] = i;
        std::size_t n = 0, e = 0, b = 0;
        for (; i < pieces.end(p); ++i) {
            const bool starts = row_starts(i);
            n += starts;
            b += starts ? uses[i].size : 0;
            e += listed(i);
        }
        rows[p + 1] = n;
        leading[p] = lead;
        entries[p + 1] = e;
        name_bytes[p + 1] = b;
    });
    // Where each piece's first row begins in the table: after every entry
    // before it, its own leading ones among them.
    for (std::size_t p = 0; p < count; ++p) {
        rows[p + 1] += rows[p];
        entries[p + 1] += entries[p] + leading[p];
        name_bytes[p + 1] += name_bytes[p];
    }
    for (std::size_t p = 0; p < count; ++p) entries[p] += leading[p];
    set.rows = Buffer<SymbolRow>(rows[count]);
    set.lists = Buffer<std::size_t>(entries[count]);
    set.names = Buffer<char>(name_bytes[count]);
    parallel_for(jobs, count, [&](std::size_t p) {
        // A piece inside one long row starts none: the piece that started it lists it.
        if (rows[p + 1] == rows[p]) return;
        std::size_t row = rows[p];
        std::size_t* at = set.lists.data() + entries[p];
        char* name = set.names.data() + name_bytes[p];
        for (std::size_t i = begin[p]; i < begin[p + 1];) {
            std::size_t end = i + 1;
            while (end < uses.size() && !row_starts(end)) ++end;
            std::size_t* const needed = at;
            for (std::size_t k = i; k < end; ++k)
                if (!uses[k].exported && listed(k)) *at++ = uses[k].object;
            std::size_t* const exported = at;
            for (std::size_t k = i; k < end; ++k)
                if (uses[k].exported) *at++ = uses[k].object;
            const std::string_view symbol = copy_name(uses[i], name);
            name += symbol.size();
            set.rows[row++] = {symbol,
                               {needed, static_cast<std::size_t>(exported - needed)},
                               {exported, static_cast<std::size_t>(at - exported)}};
            i = end;
        }
    });
}

}  // namespace

std::vector<TargetSet> build_target_sets(std::span<const ObjectInfo> objects, unsigned jobs) {
    if (objects.size() > UINT32_MAX)
        throw std::length_error("more than 4294967295 objects in one run");
    std::vector<TargetSet> sets = split_by_target(objects, jobs);
    for (TargetSet& set : sets) {
        const Buffer<Use> uses = sorted_uses(set, objects, jobs);
        make_rows(set, uses, jobs);
    }
    return sets;
}

}  // namespace symdeps
