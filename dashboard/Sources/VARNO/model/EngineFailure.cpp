/*
 * Converts whatever an engine call threw into an EngineFailure by rethrowing it and catching it by
 * type, in the order of the handlers.
 */
#include "model/EngineFailure.h"

#include "engine/CLIBootstrapError.h"
#include "engine/VARNOError.h"

// isExit75 is set only for a process failure whose code is 75. The engine counts as unavailable
// for a missing interpreter or script, a launch error or a bootstrap error. Any other exception
// keeps only its description.
EngineFailure EngineFailure::from(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VARNOError &e) {
        EngineFailure failure{e.errorDescription(), e.kind() == VARNOError::Kind::processFailure && e.code() == 75};
        failure.engineUnavailable = e.kind() == VARNOError::Kind::python3NotFound
            || e.kind() == VARNOError::Kind::scriptNotFound;
        return failure;
    } catch (const ProcessLaunchError &e) {
        return {e.errorDescription(), false, true};
    } catch (const CLIBootstrapError &e) {
        // Every command fails with the bootstrap's failure until one succeeds.
        return {localizedDescription(e), false, true};
    } catch (const std::exception &e) {
        return {localizedDescription(e), false};
    } catch (...) {
        return {QStringLiteral("Something went wrong running VARNO."), false};
    }
}
