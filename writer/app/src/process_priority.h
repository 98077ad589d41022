// The writer's process priority from the user's setting "ThreadPriority":
// 0 or missing normal, 1 idle (the lowest nice value), any other value high
// (granted only where the user may raise priorities).
#pragma once

namespace qpx::writer {

// Sets the priority the setting asks for; returns the nice value now in force.
int apply_priority_setting();

}  // namespace qpx::writer
