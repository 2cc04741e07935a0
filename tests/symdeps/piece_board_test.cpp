// The board of pieces that reading threads put up for idle ones: every
// piece runs once, whoever takes it, the helpers stop once no thread reads,
// and a reader left alone takes its own pieces back.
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
                    {
                        const PieceBoard::Reading reading(board);
                        for (std::size_t i = 0; i < per_reader; ++i)
                            board.put_up({&Counted::run, &pieces[r * per_reader + i], &pieces[r]});
                        // The reader takes back what no one took, as an archive does.
                        for (PieceBoard::Piece own; board.take_own(&pieces[r], own);)
                            own.run(own.context);
                    }
                    board.help();
                });
            for (std::thread& thread : threads) thread.join();
        }
        for (std::size_t i = 0; i < pieces.size(); ++i)
            ASSERT_EQ(pieces[i].runs.load(), 1) << "piece " << i;
    }
}

TEST(PieceBoard, AReaderAfterTheHelpersLeftRunsItsOwnPieces) {
    // Tasks run one after another on one thread: the first one's help ends
    // with no reader left, before the second reads at all.
    PieceBoard board(0);
    { const PieceBoard::Reading first(board); }
    board.help();
    Counted piece;
    {
        const PieceBoard::Reading second(board);
        board.put_up({&Counted::run, &piece, &board});
        for (PieceBoard::Piece own; board.take_own(&board, own);) own.run(own.context);
    }
    board.help();
    EXPECT_EQ(piece.runs.load(), 1);
}

}  // namespace
}  // namespace symdeps
