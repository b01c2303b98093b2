#include "core/base/MainQueue.h"

#include "support/TestSupport.h"
#include "support/UiTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {
namespace {

// Tasks posted from other threads run on the main thread in the order each thread posted them, and what
// they hold is let go there too, never on the thread that posted them.
TEST(MainQueue, TasksFromAnyThreadRunAndAreLetGoOnTheMainThreadInTheOrderPosted) {
    test::testApplication();
    const auto mainThread = std::this_thread::get_id();
    constexpr int threadCount = 3, tasksEach = 50;
    std::vector<std::vector<int>> ran(threadCount);
    int offMain = 0;
    std::mutex destroyedMutex;
    std::vector<std::thread::id> destroyedOn;

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < tasksEach; ++i) {
                std::shared_ptr<int> held(new int(i), [&](int* value) {
                    std::lock_guard lock(destroyedMutex);
                    destroyedOn.push_back(std::this_thread::get_id());
                    delete value;
                });
                // Moved in: the posting thread keeps no reference that it could let go last.
                applicationMainQueue().post([&, t, i, held = std::move(held)] {
                    offMain += std::this_thread::get_id() != mainThread;
                    ran[t].push_back(i);
                });
            }
        });
    // The main thread runs the tasks while the others are still posting.
    const bool allLetGo = test::waitUntil([&] {
        QCoreApplication::processEvents();
        std::lock_guard lock(destroyedMutex);
        return destroyedOn.size() == threadCount * tasksEach;
    });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(allLetGo);

    EXPECT_EQ(offMain, 0);
    for (const auto& order : ran) {
        EXPECT_EQ(order.size(), static_cast<std::size_t>(tasksEach));
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
    std::lock_guard lock(destroyedMutex);
    EXPECT_EQ(std::count(destroyedOn.begin(), destroyedOn.end(), mainThread), threadCount * tasksEach);
}

} // namespace
} // namespace kivo
