#include "symdeps/objects_written.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "symdeps/parallel.h"

namespace symdeps {
namespace {

// An object whose names add up to more than this is not made in a piece's
// buffer but written a little at a time in its turn, so that no buffer
// holds it whole: its part may be many times the size of the file.
constexpr std::size_t largest_made_apart = 256 << 10;

std::size_t name_bytes(const ObjectInfo& object) {
    std::size_t total = 0;
    for (const std::string_view need : object.needs) total += need.size();
    for (const Export& e : object.exports) {
        total += e.record_symbol.size() + e.name_field.size();
        if (e.address) total += e.address->symbol.size();
    }
    return total;
}

// Appends objects' parts, keeping the text of the last one's target, which
// the next most often shares.
class PartWriter {
public:
    PartWriter(Format format, bool demangle) : format_(format), demangle_(demangle) {}

    // The part of object number `index`, after a comma in JSON but for the first.
    void append(Output& out, const ObjectInfo& object, std::size_t index) {
        if (target_ != object.target) {
            target_ = object.target;
            target_text_ =
                format_ == Format::text ? text_target(object.target) : json_target(object.target);
        }
        if (format_ == Format::text) {
            append_text_object(out, object, target_text_, demangle_);
        } else {
            if (index > 0) out.text() += ',';
            append_json_object(out, object, target_text_, demangle_);
        }
    }

private:
    Format format_;
    bool demangle_;
    std::optional<Target> target_;
    std::string target_text_;
};

// Which piece's turn it is to be written. Pieces are handed out in order,
// so the piece whose turn it is is always being made or written: none
// waits for one that no thread holds. Most waits are short (the writing of
// the piece before, out of a buffer in the cache), and a thread spins
// through them, where being put to sleep and woken took longer than the
// writes it waited for: 4.5 ms for the objects of 1,000 archives of 100,
// 1.7 spinning. A longer wait (a slow reader of the output) sleeps.
class Turns {
public:
    // Whether piece `p`'s turn came, rather than an end to the writing.
    bool wait_for(std::size_t p) {
        for (unsigned spins = 0;; ++spins) {
            const std::size_t now = written_.load(std::memory_order_acquire);
            if (now == p) return true;
            if (now == abandoned) return false;
            if (spins < 4096)
                std::this_thread::yield();
            else
                written_.wait(now, std::memory_order_acquire);
        }
    }
    void done(std::size_t p) { tell(p + 1); }
    // A piece failed: those waiting give up, and nothing more is written.
    void abandon() { tell(abandoned); }

private:
    static constexpr std::size_t abandoned = SIZE_MAX;

    void tell(std::size_t value) {
        written_.store(value, std::memory_order_release);
        written_.notify_all();
    }

    std::atomic<std::size_t> written_{0};
};

}  // namespace

void write_objects(const Report& report, Format format, Output& output) {
    const std::span<const ObjectInfo> objects = report.objects;
    const Pieces pieces = pieces_for(objects.size(), report.jobs, 512);
    // With nothing to make side by side, each is made straight into the output.
    if (report.jobs <= 1 || pieces.number() <= 1) {
        PartWriter writer(format, report.demangle);
        for (std::size_t i = 0; i < objects.size(); ++i) writer.append(output, objects[i], i);
        return;
    }
    Turns turns;
    parallel_for(report.jobs, pieces.number(), [&](std::size_t p) {
        // Each thread's buffer, reused from piece to piece: its pages are in
        // place and in the cache, where a part of each piece would be fresh.
        thread_local Output made = Output::collecting();
        // Where in it the objects too large for it stand: made in their turn.
        thread_local std::vector<std::pair<std::size_t, std::size_t>> left_out;
        PartWriter writer(format, report.demangle);
        try {
            made.text().clear();
            left_out.clear();
            for (std::size_t i = pieces.begin(p); i < pieces.end(p); ++i) {
                if (name_bytes(objects[i]) > largest_made_apart)
                    left_out.emplace_back(made.text().size(), i);
                else
                    writer.append(made, objects[i], i);
            }
            if (!turns.wait_for(p)) return;
            const std::string_view text = made.text();
            std::size_t from = 0;
            for (const auto& [at, i] : left_out) {
                output.append_kept(text.substr(from, at - from));
                output.write_kept();
                writer.append(output, objects[i], i);
                from = at;
            }
            output.append_kept(text.substr(from));
            output.write_kept();
            turns.done(p);
        } catch (...) {
            turns.abandon();
            throw;
        }
    });
}

}  // namespace symdeps
