#pragma once

#include <cstdlib>
#include <string>

namespace testsupport
{
/** Sets an environment variable for one scope and restores it after. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* variable, const char* value)
        : name (variable)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadValue = true;
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }
    ~ScopedEnvironment()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    const char* name;
    std::string previous;
    bool hadValue = false;
};
} // namespace testsupport
