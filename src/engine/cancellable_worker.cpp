#include "engine/cancellable_worker.h"

namespace wf {

bool CCancellableWorker::Start(Body body) {
    if (Running()) return false;
    if (m_thread.joinable()) m_thread.join();
    auto state = std::make_shared<Token::State>();
    state->running = true;
    m_state = state;
    m_thread = std::thread([state, body = std::move(body)] {
        body(Token(state));
        state->running = false;
    });
    return true;
}

void CCancellableWorker::Cancel() {
    if (m_state) m_state->cancel = true;
    if (m_thread.joinable()) m_thread.join();
    m_state.reset();
}

}  // namespace wf
