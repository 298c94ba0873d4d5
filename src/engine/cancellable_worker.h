// One worker thread that can be told to stop: the base of the engine's background jobs (reading a
// piece back to hash it, measuring alternates' round trips).
//
// The body runs on its own thread and polls its token between steps. Cancel sets the token and
// waits for the thread, so nothing the body does can outlive the owner unless it holds a copy of
// the token: a result handed on to the UI thread checks the token there before it is used.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace wf {

class CCancellableWorker {
  public:
    // What the body sees of its run. Copies stay valid after the worker is gone.
    class Token {
      public:
        bool Cancelled() const { return m_state->cancel.load(); }
        // For the blocking calls that poll a flag themselves.
        const std::atomic<bool>* Flag() const { return &m_state->cancel; }

      private:
        friend class CCancellableWorker;
        struct State {
            std::atomic<bool> cancel{false};
            std::atomic<bool> running{false};
        };
        explicit Token(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };
    using Body = std::function<void(const Token&)>;

    CCancellableWorker() = default;
    // Cancels and waits for the thread.
    ~CCancellableWorker() { Cancel(); }
    CCancellableWorker(const CCancellableWorker&) = delete;
    CCancellableWorker& operator=(const CCancellableWorker&) = delete;

    // Runs body on a new thread. False when a body of this worker still runs (one at a time).
    bool Start(Body body);
    // True from Start until the body returns (or the worker was cancelled).
    bool Running() const { return m_state && m_state->running.load(); }
    // Sets the token and waits for the thread; the body's run is over when this returns.
    void Cancel();

  private:
    std::shared_ptr<Token::State> m_state;
    std::thread m_thread;
};

}  // namespace wf
