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
    // Once every owner is done.
    ~PieceBoard();
    PieceBoard(const PieceBoard&) = delete;
    PieceBoard& operator=(const PieceBoard&) = delete;

    // An owner puts its pieces up between these two calls, each made once.
    void start_putting_up();
    void stop_putting_up();
    // Needs start_putting_up first.
    void put_up(Piece piece);
    // Takes back the first piece that `owner` put up and no thread took
    // yet; false when there is none.
    bool take_own(const void* owner, Piece& piece);

    // Runs the pieces put up, anyone's, while there are any or an owner is
    // putting more up. A thread that finds neither leaves at once, so a run
    // with no large archive keeps no thread waiting for the last one's
    // reading; an owner that comes later reads what no one took itself
    // (take_own).
    void help();

private:
    std::mutex lock_;
    std::condition_variable put_;
    std::deque<Piece> pieces_;
    std::size_t putting_ = 0;  // owners putting pieces up
    std::size_t more_threads_;
    std::vector<std::thread> started_;
};

}  // namespace symdeps
