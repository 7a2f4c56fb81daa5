// The editor in a process at its thread limit, as `ulimit -u` leaves a user's host: every thread
// asked for is refused, from the first call on or from the seventh. The editor opens, paints and
// resizes as usual, doing on the calling thread what had no thread of its own, and shows the same
// picture as without the limit.
//
// A binary of its own: it defines pthread_create for the whole process (std::thread's and JUCE's
// threads come through it), refusing creation while a limit is set.

#include "EditorAccess.h"
#include "PluginHarness.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace
{
/** Calls of pthread_create still let through while a limit is set; -1 when none is. */
std::atomic<int> allowed { -1 };
std::atomic<int> refusals { 0 };

using CreateThread = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);

/** Threads are refused from the n-th creation on while this exists. */
class ThreadLimit
{
public:
    explicit ThreadLimit (int refusedFromCall)
    {
        refusals = 0;
        allowed = refusedFromCall - 1;
    }
    ~ThreadLimit() { allowed = -1; }

    static int refused() { return refusals; }
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int pthread_create (pthread_t* thread, const pthread_attr_t* attributes,
                                                                       void* (*start) (void*), void* argument) noexcept
{
    for (auto left = allowed.load(); left >= 0;)
    {
        if (left == 0)
        {
            ++refusals;
            return EAGAIN;
        }
        if (allowed.compare_exchange_weak (left, left - 1))
            break;
    }
    static const auto real = reinterpret_cast<CreateThread> (dlsym (RTLD_NEXT, "pthread_create"));
    return real != nullptr ? real (thread, attributes, start, argument) : EAGAIN;
}

namespace
{
class EditorAtThreadLimit : public EditorTest, public testing::WithParamInterface<int>
{
protected:
    /** The editor opened (the first window of the process, so every picture is read anew), painted
        at its opening size, resized and painted again, and closed. */
    std::vector<juce::Image> openPaintAndResize()
    {
        std::vector<juce::Image> pictures;
        auto& e = openEditor();
        EditorAccess::holdTimer (e);
        pictures.push_back (paintEditor());
        e.setSize (1800, 871);
        pictures.push_back (paintEditor());
        closeEditor();
        return pictures;
    }
};
} // namespace

TEST_P (EditorAtThreadLimit, OpensAndPaintsAsWithoutTheLimit)
{
    const auto expected = openPaintAndResize();

    std::vector<juce::Image> pictures;
    {
        const ThreadLimit limit (GetParam());
        pictures = openPaintAndResize();
        EXPECT_GT (ThreadLimit::refused(), 0); // the limit was met
    }

    ASSERT_EQ (pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        SCOPED_TRACE (i == 0 ? "at the opening size" : "resized");
        ASSERT_EQ (pictures[i].getBounds(), expected[i].getBounds());
        int differing = 0;
        for (int y = 0; y < pictures[i].getHeight(); ++y)
            for (int x = 0; x < pictures[i].getWidth(); ++x)
                differing += pictures[i].getPixelAt (x, y) != expected[i].getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (RefusedFrom, EditorAtThreadLimit, testing::Values (1, 7),
                          [] (const testing::TestParamInfo<int>& info) { return "Call" + std::to_string (info.param); });
