/*
 * Pumps wx events for tests that run outside wx's main loop.
 */
#include "app/toolkit/tests/support/PumpEvents.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include <memory>

#include "tests/support/Wait.h"

namespace zelvano::testing {

bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + Scaled(deadline);
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  std::unique_ptr<wxEventLoopBase> own;
  std::unique_ptr<wxEventLoopActivator> activator;
  // With no active loop, a temporary one is created and activated; activator is declared after
  // own, so it deactivates before the loop is freed.
  if (loop == nullptr) {
    own.reset(wxTheApp->GetTraits()->CreateEventLoop());
    activator = std::make_unique<wxEventLoopActivator>(own.get());
    loop = own.get();
  }
  while (!done() && std::chrono::steady_clock::now() < end) {
    // Waits up to 10 ms for native events, then runs queued wx events and CallAfter calls.
    loop->DispatchTimeout(10);
    wxTheApp->ProcessPendingEvents();
  }
  return done();
}

}  // namespace zelvano::testing
