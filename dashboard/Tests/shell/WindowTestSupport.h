#pragma once

#include "AppearanceTestSupport.h"
#include "TestSupport.h"

#include "screens/DiagnosticsView.h"
#include "screens/OnboardingView.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What the Workshop window's tests give its overlays: a first run whose
// pauses end at once and whose work is done, and a Diagnostics sheet whose
// work answers at once.
namespace WindowTest {

// The first run's pauses end at once: the overlay reaches its summary, with
// its controls, without waiting.
class InstantOnboardingTimers : public OnboardingTimers {
public:
    qint64 nowMs() override { return 0; }
    void start(std::chrono::milliseconds, QObject *context, std::function<void()> fire) override
    {
        QTimer::singleShot(0, context, std::move(fire));
    }
};

inline OnboardingEnvironment instantOnboarding()
{
    OnboardingEnvironment environment;
    environment.bootstrap = []() -> QCoro::Task<void> { co_return; };
    environment.installAgent = []() -> QCoro::Task<void> { co_return; };
    environment.load = [](AppModel *) -> QCoro::Task<void> { co_return; };
    environment.fileExists = [](const QString &) { return false; };
    environment.timers = std::make_shared<InstantOnboardingTimers>();
    return environment;
}

inline DiagnosticsOperations instantDiagnostics()
{
    DiagnosticsOperations operations;
    operations.gather = []() -> QCoro::Task<QString> { co_return QStringLiteral("report"); };
    operations.healthCheck = []() -> QCoro::Task<DiagnosticsReport::ShellOutcome> {
        co_return DiagnosticsReport::ShellOutcome{QStringLiteral("All checks passed."), true};
    };
    operations.forceScan = []() -> QCoro::Task<QString> { co_return QString(); };
    operations.repair = []() -> QCoro::Task<QString> { co_return QString(); };
    return operations;
}

// What a Workshop window's test sets up around the window, for its lifetime:
// the staged bundle, a temporary HOME, Reduce Motion (overlays and the
// banner switch at once, so that the test reads their end state), and the
// instant first run and Diagnostics sheet. The window and its model go
// before it.
class WindowScope {
public:
    WindowScope()
    {
        OnboardingEnvironment::setOverrideForTesting(instantOnboarding());
        DiagnosticsOperations::setOverrideForTesting(instantDiagnostics());
    }
    ~WindowScope()
    {
        OnboardingEnvironment::setOverrideForTesting(std::nullopt);
        DiagnosticsOperations::setOverrideForTesting(std::nullopt);
    }
    WindowScope(const WindowScope &) = delete;
    WindowScope &operator=(const WindowScope &) = delete;

private:
    AppearanceTest::StagedBundleScope m_bundle;
    VarnoTest::TempHome m_home;
    AppearanceTest::ReduceMotionScope m_noMotion{true};
};

} // namespace WindowTest
