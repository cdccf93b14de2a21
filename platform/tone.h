// The speaker that sounds the message tones.
#pragma once

namespace kobalt {

class Speaker {
public:
    virtual ~Speaker() = default;
    // Starts a tone of the given pitch. Returns false when no timed tone can
    // sound (no speaker device): the caller then need not wait for it.
    virtual bool start_tone(unsigned hertz) = 0;
    // Silences the tone started last.
    virtual void stop_tone() = 0;
};

// The speaker in use: the PC speaker when the kernel offers one we may write,
// else the terminal bell on the controlling terminal, else silence.
Speaker& speaker();
// Replaces the speaker (tests); nullptr restores the real one.
void set_speaker(Speaker* replacement);

}  // namespace kobalt
