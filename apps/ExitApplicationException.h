#pragma once

// Raised when there is nothing to start: the loader ends quietly with exit
// code 2. It carries no message and deliberately does not derive from
// std::exception, so handlers of text-carrying errors never catch it.
class ExitApplicationException {};
