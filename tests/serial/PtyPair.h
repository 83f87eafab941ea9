#pragma once
// A real pseudo-terminal for the channel tests: the test plays the printer
// on the master side and hands the slave path to the channel under test.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The slave's line settings as the master sees them, decoded so tests need
// no terminal headers (termios2 and <termios.h> do not mix).
struct TerminalSettings {
    unsigned speed = 0;
    int dataBits = 0;
    bool parityOn = false;
    bool parityOdd = false;    // odd, or mark with parityStick
    bool parityStick = false;  // mark or space
    int stopBits = 0;
    bool xonXoff = false;
    bool rtsCts = false;
    bool raw = false;       // no canonical mode, echo, signals or output processing
    bool keepsLines = false;  // CLOCAL on, HUPCL off
};

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return master >= 0; }
    const std::string& slavePath() const { return path; }
    // /dev/pts/N without the /dev/ in front.
    std::string slaveName() const { return path.substr(5); }

    void write(const Bytes& bytes);
    // Reads until count bytes arrived or the limit passed.
    Bytes read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything that is ready right now.
    Bytes drain();
    void closeMaster();

    TerminalSettings settings() const;
    // Whether the slave is in exclusive mode (TIOCEXCL).
    bool slaveIsExclusive() const;

    // Pseudo-terminals of many kernels force 8 data bits and clear the
    // parity-enable bit whatever is asked; the other line bits stay.
    static bool keepsCharacterFormat();

private:
    void makeSlaveRaw();

    int master = -1;
    std::string path;
};

// Fills the slave's output until the master side takes no more, so the next
// write from the slave has to wait.
void fillSlaveOutput(const std::string& slavePath);

