// The board of pieces that reading threads put up for idle ones: every
// piece runs once, whoever takes it, the helpers stop once no owner puts
// pieces up, and an owner left alone takes its own pieces back.
#include "symdeps/piece_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace symdeps {
namespace {

struct Counted {
    std::atomic<int> runs{0};
    static void run(void* context) { ++static_cast<Counted*>(context)->runs; }
};

TEST(PieceBoard, EveryPieceRunsOnceWhoeverTakesIt) {
    for (const std::size_t more : {0u, 1u, 6u}) {
        SCOPED_TRACE(testing::Message() << more << " threads started for the pieces");
        constexpr std::size_t readers = 3, per_reader = 400;
        std::vector<Counted> pieces(readers * per_reader);
        {
            PieceBoard board(more);
            std::vector<std::thread> threads;
            for (std::size_t r = 0; r < readers; ++r)
                threads.emplace_back([&, r] {
                    board.start_putting_up();
                    for (std::size_t i = 0; i < per_reader; ++i)
                        board.put_up({&Counted::run, &pieces[r * per_reader + i], &pieces[r]});
                    board.stop_putting_up();
                    // The owner takes back what no one took, as an archive does.
                    for (PieceBoard::Piece own; board.take_own(&pieces[r], own);)
                        own.run(own.context);
                    board.help();
                });
            for (std::thread& thread : threads) thread.join();
        }
        for (std::size_t i = 0; i < pieces.size(); ++i)
            ASSERT_EQ(pieces[i].runs.load(), 1) << "piece " << i;
    }
}

TEST(PieceBoard, HelpersLeaveWithNothingPutUpAndAnOwnerAfterThemRunsItsOwn) {
    PieceBoard board(0);
    // No owner: a helper leaves at once rather than wait for one.
    board.help();
    Counted piece;
    board.start_putting_up();
    board.put_up({&Counted::run, &piece, &board});
    board.stop_putting_up();
    for (PieceBoard::Piece own; board.take_own(&board, own);) own.run(own.context);
    board.help();
    EXPECT_EQ(piece.runs.load(), 1);
}

TEST(PieceBoard, HelpersWaitWhileAnOwnerIsPuttingPiecesUp) {
    // The helper waits through a pause between two pieces of one owner and
    // runs both; the owner takes none back.
    PieceBoard board(0);
    Counted first, second;
    std::atomic<bool> helping{false};
    board.start_putting_up();
    std::thread helper([&] {
        helping = true;
        board.help();
    });
    while (!helping) std::this_thread::yield();
    board.put_up({&Counted::run, &first, &board});
    while (first.runs.load() == 0) std::this_thread::yield();
    board.put_up({&Counted::run, &second, &board});
    while (second.runs.load() == 0) std::this_thread::yield();
    board.stop_putting_up();
    helper.join();
    PieceBoard::Piece own;
    EXPECT_FALSE(board.take_own(&board, own));
    EXPECT_EQ(first.runs.load() + second.runs.load(), 2);
}

}  // namespace
}  // namespace symdeps
