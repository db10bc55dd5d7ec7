// Library initialisation and finalisation of a plug-in library, in one explicit order.
#pragma once

namespace fo {

// Sets up the process-wide state, in this order: the tick source of time-out records; the
// library's main thread (for the flag wait of the data calls); the empty instance registry
// with TqorPlugin as the class it creates; the plug-in's own module class
// (RegisterOwnModuleClass); the peer link's process-wide lock once that exists. Runs once,
// from the library constructor, before any export can be called.
void InitializeLibrary() noexcept;

// Destroys every instance still registered, without unload handlers, and the registry. Runs
// once, from the library destructor, after the host's last export call returned.
void FinalizeLibrary() noexcept;

// Registers the plug-in's own module class with RegisterPluginClass. Each plug-in library
// links exactly one definition; it runs inside InitializeLibrary, after the registry exists.
void RegisterOwnModuleClass();

}  // namespace fo
