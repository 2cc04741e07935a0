// Pieces of work that the threads reading files put up as they find them
// (the members of a large archive), for the threads that no file keeps
// busy to take while the reading goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace symdeps {

class PieceBoard {
public:
    // One piece: run(context) once, by whichever thread takes it; it
    // throws nothing. `owner` is the one that put it up, which may take its
    // own back.
    struct Piece {
        void (*run)(void* context);
        void* context;
        const void* owner;
    };

    // `more_threads`: threads to start, besides those reading files, when
    // the first piece is put up; fewer files than threads leave that many
    // without one, and starting them for a run with no piece would cost
    // more than its reading.
    explicit PieceBoard(std::size_t more_threads) : more_threads_(more_threads) {}
    // Once every reading thread is done.
    ~PieceBoard();
    PieceBoard(const PieceBoard&) = delete;
    PieceBoard& operator=(const PieceBoard&) = delete;

    void put_up(Piece piece);
    // Takes back the first piece that `owner` put up and no thread took
    // yet; false when there is none.
    bool take_own(const void* owner, Piece& piece);

    // A thread reading files, from its start to its last file, however the
    // reading ends; it may put pieces up meanwhile.
    class Reading {
    public:
        explicit Reading(PieceBoard& board);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        PieceBoard& board_;
    };

    // Runs the pieces put up, anyone's, until no thread is reading files
    // and no piece is left. A thread that starts reading only after that
    // reads what it puts up itself (take_own), so none waits for a thread
    // that has not started, as it would when the tasks of the readers run
    // one after another on fewer threads.
    void help();

private:
    std::mutex lock_;
    std::condition_variable put_;
    std::deque<Piece> pieces_;
    std::size_t readers_ = 0;
    std::size_t more_threads_;
    std::vector<std::thread> started_;
};

}  // namespace symdeps
