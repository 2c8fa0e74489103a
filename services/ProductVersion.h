#pragma once

/** The plug-in's own version, as the update notice compares it, the PLUS menu shows it and
    the bug report records it. */
namespace hx
{
constexpr const char* productVersion = "0.9.15";
} // namespace hx
