#pragma once

#include <cstdint>

// The live picture's gap rule: after a gap in the camera's video sequence
// byte, frames are dropped until the next key frame. The check arms itself
// at the third frame that follows its predecessor in order, so the first
// frames of a stream are never held back.
class ZoFrameGap {
public:
    // Tells whether the frame with this sequence byte and flags byte is kept.
    bool accept(uint8_t sequence, uint8_t flags);
    // After video was thrown away (a flush): keep nothing but a key frame.
    void waitForKeyFrame() { keyWanted = true; }
    void reset() { *this = ZoFrameGap(); }
    bool isDropping() const { return dropping || keyWanted; }

private:
    int last = -1; // none yet
    bool armed = false;
    int inOrder = 0;
    bool dropping = false;
    bool keyWanted = false;
};
