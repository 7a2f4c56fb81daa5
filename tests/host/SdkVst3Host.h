#pragma once

// A small VST3 host built on the SDK's interfaces alone, as a DAW on Linux is one: it loads the
// bundle's module itself and gives each plug-in instance what such a host gives it. Its UI thread
// (the thread that made the UiLoop) runs the run loop that an open editor joins, and hands what the
// plug-in reports to the edit controller; an audio thread per instance calls process() in real
// time. Every call the plug-in makes to its component handler is recorded with the thread that made
// it: VST3 allows them on the UI thread only.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace sdkhost
{
using Steinberg::tresult;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

/** The plug-in's module: dlopen, ModuleEntry and its factory; the destructor undoes them in order. */
class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();

    Steinberg::IPluginFactory* factory() const { return pluginFactory; }
    const std::string& error() const { return problem; }

private:
    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* pluginFactory = nullptr;
    std::string problem;
};

class Instance;

/** The host's UI thread: its run loop (the file descriptors and timers a plug-in registers through
    Linux::IRunLoop), work other threads post to it, and each instance's hand-over to its edit
    controller. Runs only while the test runs it. */
class UiLoop
{
public:
    UiLoop();
    ~UiLoop();

    bool isUiThread() const { return std::this_thread::get_id() == uiThread; }
    void post (std::function<void()> work);

    /** Runs the loop for this long. */
    void run (std::chrono::milliseconds time);
    /** Runs the loop until done() holds or the time is up; returns done(). */
    bool runUntil (const std::function<bool()>& done, std::chrono::milliseconds limit);

    /** The host's own connection to the X server, opened on first use; nullptr without a display. */
    Display* display();

    // Linux::IRunLoop, as the frames of all editors share it.
    tresult registerEventHandler (Steinberg::Linux::IEventHandler* handler, int fd);
    tresult unregisterEventHandler (Steinberg::Linux::IEventHandler* handler);
    tresult registerTimer (Steinberg::Linux::ITimerHandler* handler, std::uint64_t milliseconds);
    tresult unregisterTimer (Steinberg::Linux::ITimerHandler* handler);

private:
    friend class Instance;
    void iterate (int pollMs);

    struct FdHandler
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };

    const std::thread::id uiThread;
    std::mutex lock; // guards the four lists below
    std::vector<FdHandler> fdHandlers;
    std::vector<Timer> timers;
    std::vector<std::function<void()>> posted;
    std::vector<Instance*> instances;
    Display* xDisplay = nullptr;
};

/** A call the plug-in made to the host's component handler. */
struct HandlerCall
{
    std::string what;   // e.g. "performEdit (Bypass, 1)"
    bool onUiThread;
    std::string thread; // the calling thread, as named by the system, and which of the host's it is
};

/** One plug-in instance, set up as a host sets it up (48 kHz, 256-sample blocks, 32-bit, stereo in
    and out), active and processing on its own audio thread: one block about every 5.3 ms with a
    steady input level on both channels. */
class Instance
{
public:
    Instance (Module& module, UiLoop& loop);
    ~Instance();

    const std::string& error() const { return problem; }

    struct Parameter
    {
        ParamID id;
        std::string title;
        std::int32_t flags, stepCount;
    };
    const std::vector<Parameter>& parameters() const { return params; }
    /** The parameter with this title, or nullptr. */
    const Parameter* find (const std::string& title) const;

    /** Where the host believes a parameter stands. */
    double hostValue (ParamID id) const;

    /** A user moves the host's control: its own view, the edit controller, and the processor with
        the next block. On the UI thread. */
    void writeFromUiThread (ParamID id, double value);
    /** Automation the host plays: the value reaches the processor with the next block, nothing else. */
    void writeFromAudioThread (ParamID id, double value);
    /** A thread of the host's other than the UI and audio ones (a control surface's, say) hands the
        write to the UI thread (the host's view and the edit controller) and to the audio thread. */
    void writeFromOtherThread (ParamID id, double value);

    /** The component's state (IComponent::getState), on the UI thread. */
    std::vector<char> saveState();
    /** A saved state given to the component and the edit controller on the UI thread; the host then
        reads every value back from the controller. */
    void restoreState (const std::vector<char>& state);

    /** The editor in a new X11 window of the host's; false (error() says why) when it cannot open. */
    bool openEditor();
    void closeEditor();
    bool editorOpen() const { return view != nullptr; }

    void setPlaying (bool playing) { transportPlaying = playing; }
    void setInputLevel (float level) { inputLevel = level; }

    /** Lowest and highest output sample of the last processed block, and how many blocks ran. */
    struct Output
    {
        float lowest, highest;
        std::uint64_t blocks;
    };
    Output lastOutput() const;

    /** Every call the plug-in made to the component handler so far. */
    std::vector<HandlerCall> handlerCalls() const;

private:
    friend class UiLoop;
    class Handler;
    class Frame;

    void audioThreadLoop();
    void queueForProcessor (ParamID id, double value);
    void setHostValue (ParamID id, double value);
    void reportOutputChanges (Steinberg::Vst::IParameterChanges& changes);
    void handToController(); // on the UI thread
    void readHostViewFromController();
    void record (std::string what);
    std::string describe (ParamID id) const;
    void tearDown();

    UiLoop& loop;
    std::string problem;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    std::unique_ptr<Handler> handler;
    std::unique_ptr<Frame> frame;
    bool active = false;

    std::vector<Parameter> params;
    std::unique_ptr<std::atomic<double>[]> hostView;
    // Output changes waiting for the UI thread to pass them to the edit controller, by index.
    std::unique_ptr<std::atomic<double>[]> forController;
    std::unique_ptr<std::atomic<bool>[]> forControllerPending;

    std::mutex pendingLock;
    std::vector<std::pair<ParamID, double>> pendingForProcessor;

    mutable std::mutex callsLock;
    std::vector<HandlerCall> calls;

    Steinberg::IPlugView* view = nullptr;
    unsigned long window = 0;

    std::thread audioThread;
    std::atomic<std::thread::id> audioThreadId {};
    std::atomic<bool> stopAudio { false }, transportPlaying { false };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLowest { 0.0f }, outputHighest { 0.0f };
    std::atomic<std::uint64_t> blocks { 0 };
};
} // namespace sdkhost
