/*
 * Plays the part of a small VST3 host on Linux: it loads a plug-in, runs it on a UI thread and an
 * audio thread, and notes which thread each call to the component handler came from. Module holds
 * the shared library, UiLoop pumps timers, descriptors and posted work on the thread that made it,
 * and Instance joins component, controller and editor. Values for the plug-in wait in a locked
 * list that the audio thread empties at the start of a block. Values the plug-in reports from a
 * block go through atomics to the host's view at once and to the controller on the next pass of
 * the UI loop. Module and UiLoop must outlive the instances that use them.
 */
#include "SdkVst3Host.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sstream>

namespace Steinberg
{
// The SDK's own sources (funknown.cpp, coreiids.cpp, vstinitiids.cpp) define the rest.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (Linux::IRunLoop)
DEF_CLASS_IID (Linux::IEventHandler)
DEF_CLASS_IID (Linux::ITimerHandler)
} // namespace Steinberg

namespace sdkhost
{
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The host owns these objects and outlives the plug-in's use of them; the counts do not matter.
#define HOST_OWNED_REFCOUNT                                    \
    uint32 PLUGIN_API addRef() override { return 1; }          \
    uint32 PLUGIN_API release() override { return 1; }

// Keeps ASCII and turns each other UTF-16 unit into a question mark, so a character made of two
// units gives two of them. Reading stops at the terminator or after 128 units, whichever comes
// first.
std::string toUtf8 (const String128 text)
{
    std::string s;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        s += text[i] < 0x80 ? (char) text[i] : '?';
    return s;
}

std::string currentThreadName()
{
    // Zeroed first, so a failed lookup gives an empty name. Linux itself keeps at most 15
    // characters of a thread's name.
    char name[64] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

/** Whether the calling thread runs JUCE's message loop on a juce::Thread: the message thread a JUCE
    plug-in starts for itself ("JUCE Plugin Message Thread"). Linux keeps no thread name that long, so
    the system shows the name the thread inherited from the one that started it; what is on its stack
    tells it apart (the plug-in exports JUCE's functions). */
bool onJucePluginMessageThread()
{
    // Only the innermost 128 frames are looked at; a deeper stack is judged by those.
    void* frames[128];
    const int count = backtrace (frames, 128);
    bool thread = false, messageLoop = false;
    for (int i = 0; i < count; ++i)
    {
        Dl_info info {};
        // dladdr1 names the nearest exported symbol at or below the address, which may be a
        // neighbour of the function really running. The symbol's size settles it: an address at or
        // past start plus size belongs to something else, and the frame is skipped.
        const ElfW (Sym)* symbol = nullptr;
        if (dladdr1 (frames[i], &info, (void**) &symbol, RTLD_DL_SYMENT) == 0 || info.dli_sname == nullptr
            || symbol == nullptr || (char*) frames[i] >= (char*) info.dli_saddr + symbol->st_size)
            continue;
        // The names stay mangled for the comparison: they stand for
        // juce::Thread::threadEntryPoint() and juce::dispatchNextMessageOnSystemQueue (bool).
        const std::string name = info.dli_sname;
        thread = thread || name == "_ZN4juce6Thread16threadEntryPointEv";
        messageLoop = messageLoop || name == "_ZN4juce32dispatchNextMessageOnSystemQueueEb";
    }
    // Both must be on the stack. The entry point alone would fit any juce::Thread, and the
    // dispatch alone would fit a message loop that the host's UI thread is driving.
    return thread && messageLoop;
}

// What the plug-in is told about its host. One static object serves the component and the
// controller of each instance, and holds no state.
class HostContext : public IHostApplication
{
public:
    tresult PLUGIN_API getName (String128 name) override
    {
        const char text[] = "Quernfeld SDK test host";
        // The name is 23 characters and a terminator; the rest of the 128 units is zeroed, so
        // nothing left in the caller's buffer shows through.
        std::fill (name, name + 128, 0);
        std::copy (std::begin (text), std::end (text), name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        // This host makes no message or attribute list objects, so a plug-in that asks for one
        // gets null and this result.
        return kNotImplemented;
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        // On a match the macro stores the pointer, calls addRef and returns from the method, so
        // the lines after the macros run only for an interface this class lacks.
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IHostApplication)
        QUERY_INTERFACE (queried, obj, IHostApplication::iid, IHostApplication)
        *obj = nullptr;
        return kNoInterface;
    }
    HOST_OWNED_REFCOUNT
};
HostContext hostContext;

// A state held in memory. Reads and writes share one position, so whoever reads back what was just
// written must seek to the start first.
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> content) : bytes (std::move (content)) {}

    tresult PLUGIN_API read (void* buffer, int32 count, int32* done) override
    {
        // Reads what is left, which may be less than asked: with 10 bytes, the position at 8 and a
        // count of 4, n is 2. At the end, or for a negative count, n is 0 and the call still
        // succeeds, so callers must look at done.
        const auto n = (int32) std::clamp<int64> ((int64) bytes.size() - position, 0, std::max (count, 0));
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (done != nullptr)
            *done = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 count, int32* done) override
    {
        if (count < 0)
            return kInvalidArgument;
        // Grows only when the write passes the end; a write further forward replaces the bytes in
        // place and keeps the tail.
        if ((size_t) (position + count) > bytes.size())
            bytes.resize ((size_t) (position + count));
        std::memcpy (bytes.data() + position, buffer, (size_t) count);
        position += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // A mode other than set or current counts from the end. The clamp keeps the position
        // between 0 and the size, which read relies on when it subtracts the position from the
        // size.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        position = std::clamp<int64> (base + offset, 0, (int64) bytes.size());
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IBStream)
        QUERY_INTERFACE (queried, obj, IBStream::iid, IBStream)
        *obj = nullptr;
        return kNoInterface;
    }
    HOST_OWNED_REFCOUNT

    std::vector<char> bytes;

private:
    int64 position = 0;
};

// One parameter's points within a block. Only the first count entries are valid; the others may be
// left from an earlier block.
class Queue : public IParamValueQueue
{
public:
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || index >= count)
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32 offset, ParamValue value, int32& index) override
    {
        // A seventeenth point is refused rather than stored, as growing the storage would allocate
        // on the audio thread.
        if (count == (int32) points.size())
            return kResultFalse;
        // Points stay in the order they were added and are not sorted by offset, so the last one
        // means the last added.
        points[(size_t) count] = { offset, value };
        index = count++;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IParamValueQueue)
        QUERY_INTERFACE (queried, obj, IParamValueQueue::iid, IParamValueQueue)
        *obj = nullptr;
        return kNoInterface;
    }
    HOST_OWNED_REFCOUNT

    ParamID id = kNoParamId;
    int32 count = 0;
    std::array<std::pair<int32, ParamValue>, 16> points {};
};

/** A block's parameter changes, in or out; fixed storage, so the audio thread never allocates. */
class ParameterChanges : public IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return used; }
    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override
    {
        // The search leaves index at the matching queue, so asking twice for one parameter gives
        // the same queue and keeps its points. If there is no match, index ends at used.
        for (index = 0; index < used; ++index)
            if (queues[(size_t) index].id == id)
                return &queues[(size_t) index];
        if (used == (int32) queues.size())
            return nullptr;
        // clear() only sets used to 0, so a slot still carries the id and count of an earlier
        // block until they are set here.
        queues[(size_t) used].id = id;
        queues[(size_t) used].count = 0;
        index = used++;
        return &queues[(size_t) index];
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IParameterChanges)
        QUERY_INTERFACE (queried, obj, IParameterChanges::iid, IParameterChanges)
        *obj = nullptr;
        return kNoInterface;
    }
    HOST_OWNED_REFCOUNT

    void clear() { used = 0; }
    /** The host's latest value for a parameter, at the start of the block. */
    void set (ParamID id, ParamValue value)
    {
        int32 index = 0;
        if (auto* queue = static_cast<Queue*> (addParameterData (id, index)))
        {
            // Dropping the points already there makes the last value win: set to 0.0 and then to
            // 1.0 before the same block, the processor gets the single point 1.0 at offset 0.
            queue->count = 0;
            queue->addPoint (0, value, index);
        }
    }

private:
    std::array<Queue, 64> queues;
    int32 used = 0;
};
} // namespace

// The plug-in's way to call the host. Each call is recorded first, on the thread that made it, and
// then answered roughly as a real host would; the edits and value changes also move the instance's
// own state.
class Instance::Handler : public IComponentHandler, public IComponentHandler2
{
public:
    explicit Handler (Instance& i) : instance (i) {}

    tresult PLUGIN_API beginEdit (ParamID id) override
    {
        instance.record ("beginEdit (" + instance.describe (id) + ")");
        return kResultOk;
    }
    tresult PLUGIN_API performEdit (ParamID id, ParamValue value) override
    {
        std::ostringstream text;
        text << "performEdit (" << instance.describe (id) << ", " << value << ")";
        instance.record (text.str());
        // As a host does: its own view follows, and the processor gets the value with the next block.
        instance.setHostValue (id, value);
        // The plug-in may call from any thread; the queue's lock covers that, and the audio loop
        // picks the value up.
        instance.queueForProcessor (id, value);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit (ParamID id) override
    {
        instance.record ("endEdit (" + instance.describe (id) + ")");
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        instance.record ("restartComponent (" + std::to_string (flags) + ")");
        // This flag alone makes the host act, by reading each parameter again from the controller.
        // Other flags are recorded and nothing more.
        if ((flags & kParamValuesChanged) != 0)
            instance.readHostViewFromController();
        return kResultOk;
    }
    tresult PLUGIN_API setDirty (TBool dirty) override
    {
        instance.record (std::string ("setDirty (") + (dirty ? "true" : "false") + ")");
        return kResultOk;
    }
    tresult PLUGIN_API requestOpenEditor (FIDString) override
    {
        instance.record ("requestOpenEditor");
        // The host opens an editor only through openEditor(), so the request is noted and
        // declined.
        return kResultFalse;
    }
    tresult PLUGIN_API startGroupEdit() override
    {
        instance.record ("startGroupEdit");
        return kResultOk;
    }
    tresult PLUGIN_API finishGroupEdit() override
    {
        instance.record ("finishGroupEdit");
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        // Both handler interfaces derive from FUnknown, so the cast has to name one of them to be
        // unambiguous.
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IComponentHandler)
        QUERY_INTERFACE (queried, obj, IComponentHandler::iid, IComponentHandler)
        QUERY_INTERFACE (queried, obj, IComponentHandler2::iid, IComponentHandler2)
        *obj = nullptr;
        return kNoInterface;
    }
    HOST_OWNED_REFCOUNT

private:
    Instance& instance;
};

/** The host's window frame around an editor; it also hands out the host's run loop, which is how a
    Linux plug-in finds the UI thread. */
class Instance::Frame : public IPlugFrame, public Linux::IRunLoop
{
public:
    explicit Frame (Instance& i) : instance (i) {}

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        // Without a host window there is nothing to resize: window is 0 before openEditor() makes
        // one and again after closeEditor().
        if (view == nullptr || size == nullptr || instance.window == 0)
            return kInvalidArgument;
        // X does not accept a window of zero width or height, hence the minimum of 1.
        XResizeWindow (instance.loop.display(), instance.window, (unsigned) std::max (1, size->getWidth()),
                       (unsigned) std::max (1, size->getHeight()));
        // Waits until the server has carried out the resize, so the view hears of its new size
        // only after the window has it.
        XSync (instance.loop.display(), False);
        return view->onSize (size);
    }
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // Registrations go into the loop's list, not into this frame, so the handlers of several
        // instances are served in one pass.
        return instance.loop.registerEventHandler (handler, fd);
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        return instance.loop.unregisterEventHandler (handler);
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        return instance.loop.registerTimer (handler, ms);
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        return instance.loop.unregisterTimer (handler);
    }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE (queried, obj, IPlugFrame::iid, IPlugFrame)
        QUERY_INTERFACE (queried, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
        *obj = nullptr;
        return kNoInterface;
    }
    HOST_OWNED_REFCOUNT

private:
    Instance& instance;
};

//==============================================================================
Module::Module (const std::string& path)
{
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror() can explain it, instead of at
    // a later call. RTLD_LOCAL keeps the plug-in's symbols out of the lookup for libraries loaded
    // afterwards.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        problem = dlerror();
        return;
    }
    auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
    auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (library, "GetPluginFactory"));
    if (moduleEntry == nullptr || getFactory == nullptr)
    {
        problem = "no ModuleEntry or GetPluginFactory in " + path;
        return;
    }
    // The Linux entry point takes the library handle. The result is kept because the destructor
    // may call ModuleExit only after an entry that succeeded.
    entered = moduleEntry (library);
    if (! entered)
    {
        problem = "ModuleEntry failed";
        return;
    }
    pluginFactory = getFactory();
    if (pluginFactory == nullptr)
        problem = "GetPluginFactory gave no factory";
}

// Undoes the constructor backwards, whichever step it reached: the factory's code lives in the
// library, so it is released before ModuleExit, and dlclose comes last. Objects made by the
// factory must be gone by then.
Module::~Module()
{
    if (pluginFactory != nullptr)
        pluginFactory->release();
    if (entered)
        if (auto* moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
            moduleExit();
    if (library != nullptr)
        dlclose (library);
}

//==============================================================================
UiLoop::UiLoop() : uiThread (std::this_thread::get_id())
{
    // Xlib asks for this before its other calls when more than one thread may use it. The thread
    // that constructs the loop counts as the host's UI thread from then on.
    XInitThreads();
}

UiLoop::~UiLoop()
{
    if (xDisplay != nullptr)
        XCloseDisplay (xDisplay);
}

Display* UiLoop::display()
{
    // Opened on first use, so a run without an editor needs no display. A failed attempt leaves
    // null, and the next call tries again.
    if (xDisplay == nullptr)
        xDisplay = XOpenDisplay (nullptr);
    return xDisplay;
}

// May be called from any thread. The work runs in the next iterate(), on the UI thread, in the
// order it was posted.
void UiLoop::post (std::function<void()> work)
{
    const std::lock_guard<std::mutex> hold (lock);
    posted.push_back (std::move (work));
}

void UiLoop::run (std::chrono::milliseconds time)
{
    // The condition never holds, so the loop is pumped for the whole time given.
    runUntil ([] { return false; }, time);
}

bool UiLoop::runUntil (const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        // Other threads can change the answer, so the condition is asked once more when time is
        // up. With a limit of 0 nothing is pumped at all.
        if (left.count() <= 0)
            return done();
        // Waiting at most 2 ms in poll keeps the condition, posted work and timers fresh even when
        // no descriptor wakes it.
        iterate ((int) std::min<long long> (left.count(), 2));
    }
    return true;
}

// One pass: posted work, values for the controllers, descriptors, the host's own X events, then
// timers. The plug-in is called throughout, so this belongs on the UI thread.
void UiLoop::iterate (int pollMs)
{
    std::vector<std::function<void()>> work;
    std::vector<Instance*> current;
    std::vector<FdHandler> handlers;
    {
        // The lists are copied under the lock and used without it. Callbacks may post work or add
        // and remove handlers, which takes the same non-recursive mutex and would otherwise
        // deadlock. Work posted from here on waits for the next pass.
        const std::lock_guard<std::mutex> hold (lock);
        work.swap (posted);
        current = instances;
        handlers = fdHandlers;
        for (auto& h : handlers)
            h.handler->addRef(); // kept alive while called, even if unregistered meanwhile
    }

    for (auto& w : work)
        w();
    for (auto* i : current)
        i->handToController();

    // The handlers' descriptors come first, so fds[i] belongs to handlers[i]. The display's is
    // added last and only serves to wake poll.
    std::vector<pollfd> fds;
    for (const auto& h : handlers)
        fds.push_back ({ h.fd, POLLIN, 0 });
    if (xDisplay != nullptr)
        fds.push_back ({ ConnectionNumber (xDisplay), POLLIN, 0 });
    poll (fds.data(), (nfds_t) fds.size(), pollMs);

    // Errors and hang-ups are passed on as well, so the plug-in can find out that a descriptor has
    // closed.
    for (size_t i = 0; i < handlers.size(); ++i)
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            handlers[i].handler->onFDIsSet (handlers[i].fd);
    for (auto& h : handlers)
        h.handler->release();

    // The host's own window gets nothing it must answer; its events are only taken off the queue.
    if (xDisplay != nullptr)
        while (XPending (xDisplay) > 0)
        {
            XEvent event;
            XNextEvent (xDisplay, &event);
        }

    std::vector<Linux::ITimerHandler*> due;
    {
        const std::lock_guard<std::mutex> hold (lock);
        const auto now = std::chrono::steady_clock::now();
        for (auto& t : timers)
            if (t.due <= now)
            {
                // Counted from now, not from the missed time: a 10 ms timer first served at 35 ms
                // is next due at 45 ms, and is not called several times in a row to catch up.
                t.due = now + t.interval;
                t.handler->addRef();
                due.push_back (t.handler);
            }
    }
    // Called without the lock, as a timer may register or unregister timers from its own callback.
    // The reference taken above keeps the handler alive until it returns.
    for (auto* t : due)
    {
        t->onTimer();
        t->release();
    }
}

namespace
{
/** Takes every entry of the handler off the list and releases the references they held. */
template <typename Entry, typename Handler>
tresult removeEntriesOf (std::vector<Entry>& entries, Handler* handler)
{
    const auto end = std::remove_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.handler == handler; });
    if (end == entries.end())
        return kResultFalse;
    for (auto i = end; i != entries.end(); ++i)
        i->handler->release();
    entries.erase (end, entries.end());
    return kResultOk;
}
} // namespace

tresult UiLoop::registerEventHandler (Linux::IEventHandler* handler, int fd)
{
    if (handler == nullptr)
        return kInvalidArgument;
    const std::lock_guard<std::mutex> hold (lock);
    // The list holds a reference of its own. A handler may be registered for several descriptors
    // and gets an entry for each.
    handler->addRef();
    fdHandlers.push_back ({ handler, fd });
    return kResultOk;
}

tresult UiLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    const std::lock_guard<std::mutex> hold (lock);
    return removeEntriesOf (fdHandlers, handler);
}

tresult UiLoop::registerTimer (Linux::ITimerHandler* handler, std::uint64_t milliseconds)
{
    // A timer of 0 ms would be due on every pass, so it is refused.
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;
    const std::lock_guard<std::mutex> hold (lock);
    handler->addRef();
    const std::chrono::milliseconds interval ((long long) milliseconds);
    // The first call comes one full interval after registration.
    timers.push_back ({ handler, interval, std::chrono::steady_clock::now() + interval });
    return kResultOk;
}

tresult UiLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    const std::lock_guard<std::mutex> hold (lock);
    return removeEntriesOf (timers, handler);
}

//==============================================================================
Instance::Instance (Module& module, UiLoop& l) : loop (l), handler (new Handler (*this)), frame (new Frame (*this))
{
    // Each failed step sets problem and returns. The object still counts as constructed, so its
    // destructor runs and tearDown() releases whatever had been made.
    auto* factory = module.factory();
    if (factory == nullptr)
    {
        problem = "no plug-in factory: " + module.error();
        return;
    }

    PClassInfo info {};
    bool found = false;
    // Stops at the first class in the audio effect category; info then still describes that class.
    for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
        found = factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0;
    if (! found || factory->createInstance (info.cid, IComponent::iid, (void**) &component) != kResultOk
        || component == nullptr || component->initialize (&hostContext) != kResultOk)
    {
        problem = "the audio module class cannot be made or initialised";
        return;
    }

    TUID controllerClass;
    if (component->getControllerClassId (controllerClass) != kResultOk
        || factory->createInstance (controllerClass, IEditController::iid, (void**) &controller) != kResultOk
        || controller == nullptr || controller->initialize (&hostContext) != kResultOk
        || component->queryInterface (IAudioProcessor::iid, (void**) &processor) != kResultOk)
    {
        problem = "no edit controller or audio processor";
        return;
    }

    // Component and controller talk to each other directly, as in a host that runs both in one process.
    if (component->queryInterface (IConnectionPoint::iid, (void**) &componentPoint) == kResultOk
        && controller->queryInterface (IConnectionPoint::iid, (void**) &controllerPoint) == kResultOk)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }
    controller->setComponentHandler (handler.get());

    MemoryStream state;
    component->getState (&state);
    // getState left the position at the end of what it wrote; without the rewind the controller
    // would read nothing.
    state.seek (0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState (&state);

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        ParameterInfo p {};
        if (controller->getParameterInfo (i, p) == kResultOk)
            params.push_back ({ p.id, toUtf8 (p.title), p.flags, p.stepCount });
    }
    // The index of a parameter in params is also its index in these three arrays. They are atomics
    // so that the audio and UI threads can share them without a lock, and params must not change
    // size after this.
    hostView.reset (new std::atomic<double>[params.size()]);
    forController.reset (new std::atomic<double>[params.size()]);
    forControllerPending.reset (new std::atomic<bool>[params.size()]);
    for (size_t i = 0; i < params.size(); ++i)
    {
        hostView[i] = controller->getParamNormalized (params[i].id);
        forController[i] = 0.0;
        forControllerPending[i] = false;
    }
    // Room made ahead, so adding a value seldom allocates while the lock is held. Clearing the
    // list later keeps the capacity.
    pendingForProcessor.reserve (256);

    // VST3 wants the buses and the processing setup settled while the component is inactive, so
    // setActive comes last.
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    ProcessSetup setup { kRealtime, kSample32, blockSize, sampleRate };
    if (processor->setBusArrangements (&stereo, 1, &stereo, 1) != kResultOk
        || component->activateBus (kAudio, kInput, 0, true) != kResultOk
        || component->activateBus (kAudio, kOutput, 0, true) != kResultOk
        || processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
    {
        problem = "the plug-in refused stereo 48 kHz processing";
        return;
    }
    active = true;

    {
        const std::lock_guard<std::mutex> hold (loop.lock);
        loop.instances.push_back (this);
    }
    // Started last, because the thread uses the processor, the parameter arrays and the queue
    // straight away.
    audioThread = std::thread ([this] { audioThreadLoop(); });
}

Instance::~Instance()
{
    tearDown();
}

// The order matters: posted work, editor, audio thread, the loop's list, and only then the
// plug-in's own objects. Must run on the UI thread.
void Instance::tearDown()
{
    // Work posted by writeFromOtherThread() holds this instance's address, so it has to run while
    // the instance exists.
    loop.iterate (0); // work other threads posted for this instance
    if (view != nullptr)
        closeEditor();
    if (audioThread.joinable())
    {
        // The loop sees the flag after its current block. Once joined, no process call can overlap
        // the deactivation below.
        stopAudio = true;
        audioThread.join();
    }
    {
        const std::lock_guard<std::mutex> hold (loop.lock);
        // From here the loop no longer calls handToController() on this instance. If construction
        // failed before it was listed, nothing is erased.
        loop.instances.erase (std::remove (loop.instances.begin(), loop.instances.end(), this), loop.instances.end());
    }
    if (active)
        component->setActive (false);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    if (controller != nullptr)
    {
        // Taken away before terminate, as the handler is destroyed along with this instance.
        controller->setComponentHandler (nullptr);
        controller->terminate();
    }
    if (component != nullptr)
        component->terminate();
    // Each of these pointers holds a reference of its own, even where several lead to the same
    // object, so each is released once.
    for (FUnknown* object : std::initializer_list<FUnknown*> { componentPoint, controllerPoint, processor, controller, component })
        if (object != nullptr)
            object->release();
}

// Matches the exact title and returns the first hit, or null. The pointer leads into params and
// stays valid for the life of the instance.
const Instance::Parameter* Instance::find (const std::string& title) const
{
    for (const auto& p : params)
        if (p.title == title)
            return &p;
    return nullptr;
}

double Instance::hostValue (ParamID id) const
{
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id)
            return hostView[i];
    // Normalised values run from 0 to 1, so -1 marks an unknown id.
    return -1.0;
}

void Instance::setHostValue (ParamID id, double value)
{
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id)
            hostView[i] = value;
}

void Instance::queueForProcessor (ParamID id, double value)
{
    // Held just long enough to append. The audio loop only tries this lock, so a writer never
    // makes it wait.
    const std::lock_guard<std::mutex> hold (pendingLock);
    pendingForProcessor.emplace_back (id, value);
}

// A host-side change has three receivers: the host's view, the controller and, with a coming
// block, the processor. The controller belongs to the UI thread, so call this there.
void Instance::writeFromUiThread (ParamID id, double value)
{
    setHostValue (id, value);
    controller->setParamNormalized (id, value);
    queueForProcessor (id, value);
}

void Instance::writeFromAudioThread (ParamID id, double value)
{
    // Only the processor is told, as with automation. The host's view and the controller stay as
    // they are until the plug-in reports the change back.
    queueForProcessor (id, value);
}

void Instance::writeFromOtherThread (ParamID id, double value)
{
    std::thread writer ([this, id, value]
    {
        pthread_setname_np (pthread_self(), "host writer");
        // The view and the controller are left to the UI loop, while the processor's value is
        // queued from this thread, so the processor may get it first. The captures are copies, as
        // the posted work outlives the thread.
        loop.post ([this, id, value]
        {
            setHostValue (id, value);
            controller->setParamNormalized (id, value);
        });
        queueForProcessor (id, value);
    });
    // On return both parts have been handed over, though the posted one has not run until the UI
    // loop is pumped.
    writer.join();
}

std::vector<char> Instance::saveState()
{
    MemoryStream state;
    component->getState (&state);
    return state.bytes;
}

void Instance::restoreState (const std::vector<char>& saved)
{
    // Two streams, because each reader moves the position of its own.
    MemoryStream toComponent (saved), toController (saved);
    component->setState (&toComponent);
    controller->setComponentState (&toController);
    // A restored state can change any parameter, so the host reads them all again instead of
    // waiting to be told.
    readHostViewFromController();
}

void Instance::readHostViewFromController()
{
    for (size_t i = 0; i < params.size(); ++i)
        hostView[i] = controller->getParamNormalized (params[i].id);
}

// Runs on the audio thread after each block, so it only stores values; the controller is left to
// the UI loop.
void Instance::reportOutputChanges (IParameterChanges& changes)
{
    for (int32 q = 0; q < changes.getParameterCount(); ++q)
    {
        auto* queue = changes.getParameterData (q);
        // Only the last point counts, being the value at the end of the block. A queue without
        // points asks for index -1, which getPoint refuses, and is skipped.
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue == nullptr || queue->getPoint (queue->getPointCount() - 1, offset, value) != kResultOk)
            continue;
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].id == queue->getParameterId())
            {
                hostView[i] = value;
                // The value goes in before the flag, so a UI thread that sees the flag reads this
                // value or a newer one.
                forController[i] = value;
                forControllerPending[i] = true;
            }
    }
}

// The exchange clears the flag before the value is read: a report arriving in between sets it
// again and is passed on in the next pass. Several reports between two passes become one call with
// the latest value.
void Instance::handToController()
{
    for (size_t i = 0; i < params.size(); ++i)
        if (forControllerPending[i].exchange (false))
            controller->setParamNormalized (params[i].id, forController[i]);
}

void Instance::audioThreadLoop()
{
    pthread_setname_np (pthread_self(), "host audio");
    // record() compares against this id to tell the audio thread from the others.
    audioThreadId = std::this_thread::get_id();
    processor->setProcessing (true);

    // Both channels lie in one buffer: samples 0 to 255 are the first channel, 256 to 511 the
    // second.
    std::vector<float> in (2 * blockSize), out (2 * blockSize);
    float* inputs[] = { in.data(), in.data() + blockSize };
    float* outputs[] = { out.data(), out.data() + blockSize };
    AudioBusBuffers inBus {}, outBus {};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    outBus.channelBuffers32 = outputs;

    ParameterChanges inputChanges, outputChanges;
    ProcessContext context {};
    // The pointers are set once and stay the same; only what they point to changes from block to
    // block.
    ProcessData data {};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.processContext = &context;

    // 256 samples at 48000 per second take 5333333 ns, about 5.3 ms, so 60 blocks pass in roughly
    // a third of a second.
    const auto period = std::chrono::nanoseconds ((long long) (1.0e9 * blockSize / sampleRate));
    auto next = std::chrono::steady_clock::now();
    TSamples position = 0;
    while (! stopAudio)
    {
        inputChanges.clear();
        {
            // Never waits on the other threads: what they are still handing over goes with the next block.
            std::unique_lock<std::mutex> hold (pendingLock, std::try_to_lock);
            if (hold.owns_lock())
            {
                // Taken in the order written, so the latest value for a parameter is the one the
                // block gets.
                for (const auto& [id, value] : pendingForProcessor)
                    inputChanges.set (id, value);
                pendingForProcessor.clear();
            }
        }
        outputChanges.clear();

        // Read once per block, so the playing flag and the position below agree even if the
        // transport changes meanwhile.
        const bool playing = transportPlaying;
        context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid
                        | (playing ? (uint32) ProcessContext::kPlaying : 0u);
        context.sampleRate = sampleRate;
        context.projectTimeSamples = position;
        // Counted in quarter notes: at sample 24000 half a second has passed, which is 1.0.
        context.projectTimeMusic = (double) position / sampleRate * 2.0; // 120 bpm
        context.tempo = 120.0;
        context.timeSigNumerator = context.timeSigDenominator = 4;

        std::fill (in.begin(), in.end(), inputLevel.load());
        // Zeroed each time, so output the plug-in leaves unwritten reads as silence and not as the
        // block before.
        std::fill (out.begin(), out.end(), 0.0f);
        inBus.silenceFlags = outBus.silenceFlags = 0;
        processor->process (data);
        // Processing goes on while the transport is stopped; only the position stands still.
        if (playing)
            position += blockSize;

        reportOutputChanges (outputChanges);
        // Taken over both channels, so one channel that differs is enough to widen the range.
        const auto [lowest, highest] = std::minmax_element (out.begin(), out.end());
        outputLowest = *lowest;
        outputHighest = *highest;
        ++blocks;

        // Deadlines follow from the first one, so small delays do not add up. After a 16 ms stall
        // about three sleeps return at once, until the loop has caught up.
        next += period;
        std::this_thread::sleep_until (next);
    }

    processor->setProcessing (false);
}

Instance::Output Instance::lastOutput() const
{
    return { outputLowest, outputHighest, blocks };
}

// Must run on the thread that made the call, since it asks about the current thread. The stack is
// walked only when the thread is neither of the host's two known ones, and before the lock is
// taken.
void Instance::record (std::string what)
{
    const bool ui = loop.isUiThread();
    const char* role = ui ? "the host's UI thread"
                     : std::this_thread::get_id() == audioThreadId ? "the host's audio thread"
                     : onJucePluginMessageThread() ? "the plug-in's own \"JUCE Plugin Message Thread\""
                                                   : "not one of the host's threads";
    const std::lock_guard<std::mutex> hold (callsLock);
    calls.push_back ({ std::move (what), ui, "\"" + currentThreadName() + "\", " + role });
}

std::vector<HandlerCall> Instance::handlerCalls() const
{
    // The copy lets the caller go through the calls while other threads add more.
    const std::lock_guard<std::mutex> hold (callsLock);
    return calls;
}

std::string Instance::describe (ParamID id) const
{
    for (const auto& p : params)
        if (p.id == id)
            return p.title;
    return "id " + std::to_string (id);
}

bool Instance::openEditor()
{
    auto* display = loop.display();
    if (display == nullptr)
    {
        problem = "no X display";
        return false;
    }
    view = controller->createView (ViewType::kEditor);
    if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        problem = "no X11 editor view";
        return false;
    }
    ViewRect size {};
    view->getSize (&size);
    window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) std::max (1, size.getWidth()),
                                  (unsigned) std::max (1, size.getHeight()), 0, 0, 0);
    XMapWindow (display, window);
    // The plug-in may reach the window over an X connection of its own, so the server must know
    // the window before its id is handed over.
    XSync (display, False);
    // Set before attaching, because the frame is where the view can ask for the host's run loop.
    view->setFrame (frame.get());
    if (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        // Everything is undone, so the editor counts as closed and can be opened again.
        problem = "the view did not attach to the host's window";
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
        XDestroyWindow (display, window);
        window = 0;
        return false;
    }
    return true;
}

void Instance::closeEditor()
{
    if (view == nullptr)
        return;
    // The view leaves the window before the window is destroyed, as X destroys child windows along
    // with their parent.
    view->removed();
    view->setFrame (nullptr);
    view->release();
    view = nullptr;
    XDestroyWindow (loop.display(), window);
    XSync (loop.display(), False);
    window = 0;
}
} // namespace sdkhost
