#pragma once

// Linking the object library quorral_resources directly into a program
// registers every ":/resources/..." picture at start-up. Code inside a
// static library that cannot rely on that may call this once; a second
// registration is ignored by Qt.
void quorralInitResources();
