/*
 * A queue of pieces under one lock, which helpers empty from the front while owners may take their
 * own back. Helpers sleep while the queue is empty and putting_ is above zero; the last owner to
 * stop wakes them all, so that they can leave. The destructor's join relies on that, and would
 * wait forever on an owner that never stopped.
 */
#include "symdeps/piece_board.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace symdeps {

PieceBoard::~PieceBoard() {
    for (std::thread& thread : started_) thread.join();
}

void PieceBoard::put_up(Piece piece) {
    std::size_t start;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        pieces_.push_back(piece);
        // Exchanged under the lock, so that one caller alone gets the count and the later ones get
        // 0.
        start = std::exchange(more_threads_, 0);
    }
    put_.notify_one();
    // Only the first piece starts threads: no other touches started_
    // before the destructor.
    if (start == 0) return;
    try {
        started_.reserve(start);
        for (; start > 0; --start) started_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
        // The threads there are take the pieces.
    } catch (const std::bad_alloc&) {
    }
}

bool PieceBoard::take_own(const void* owner, Piece& piece) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto own = std::find_if(pieces_.begin(), pieces_.end(),
                                  [&](const Piece& p) { return p.owner == owner; });
    if (own == pieces_.end()) return false;
    piece = *own;
    pieces_.erase(own);
    return true;
}

void PieceBoard::start_putting_up() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++putting_;
}

void PieceBoard::stop_putting_up() {
    bool last;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        last = --putting_ == 0;
    }
    if (last) put_.notify_all();
}

void PieceBoard::help() {
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> hold(lock_);
            put_.wait(hold, [&] { return !pieces_.empty() || putting_ == 0; });
            // The wait is over with no piece left, so putting_ was 0.
            if (pieces_.empty()) return;
            piece = pieces_.front();
            pieces_.pop_front();
        }
        // Run with the lock released, so that other threads can put up and take pieces meanwhile.
        piece.run(piece.context);
    }
}

}  // namespace symdeps
