// FakeClock (fvtest.h): the kernel's clock and sleep seam turned to a
// clock the test moves, with the sleeps asked for recorded.
#include "fvtest.h"

#include <mutex>

#include "platform/fos.h"

namespace fvtest {

namespace {
FakeClock *active = nullptr;
std::mutex sleepsMutex;
std::vector<unsigned> recordedSleeps;
}  // namespace

FakeClock::FakeClock(std::time_t start) : now_(start) {
    if (active != nullptr) ADD_FAILURE() << "two FakeClocks alive at once";
    active = this;
    {
        std::lock_guard<std::mutex> lock(sleepsMutex);
        recordedSleeps.clear();
    }
    fosClockSet(&FakeClock::clock);
    fosSleepSet(&FakeClock::sleep);
}

FakeClock::~FakeClock() {
    fosClockSet(nullptr);
    fosSleepSet(nullptr);
    active = nullptr;
}

std::vector<unsigned> FakeClock::sleeps() const {
    std::lock_guard<std::mutex> lock(sleepsMutex);
    return recordedSleeps;
}

std::time_t FakeClock::clock() { return active ? active->now_.load() : 0; }

void FakeClock::sleep(unsigned seconds) {
    {
        std::lock_guard<std::mutex> lock(sleepsMutex);
        recordedSleeps.push_back(seconds);
    }
    if (active) active->now_.fetch_add(seconds);
}

}  // namespace fvtest
