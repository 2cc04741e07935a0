#include "receiver/path_pool.h"

namespace relay {

PathPool::Area* PathPool::take() {
    if (free_.empty()) return new Area;
    Area* area = free_.back().release();
    free_.pop_back();
    return area;
}

void PathPool::give_back(Area* area) {
    std::unique_ptr<Area> owned(area);
    if (free_.size() < most_kept) free_.push_back(std::move(owned));
}

}  // namespace relay
