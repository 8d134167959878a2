// The client's command line: the split into words and the decoding of the
// arguments, for both argument forms and both settings of UTF-8 names.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Encoding.h"
#include "protocol/Command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // What the connection hands over: at most 1023 bytes, cut at the line end.
    char line[1024] = {};
    std::memcpy(line, data, size < sizeof line - 1 ? size : sizeof line - 1);
    line[std::strcspn(line, "\r\n")] = 0;

    static Command command;
    command = Command();
    command.split(line);
    if (command.argc < 0 || command.argc > Command::maxWords - 1)
        std::abort();
    for (int i = 0; i < Command::maxWords; ++i) {
        size_t before = std::strlen(command.word[i]);
        for (int version : {1, 4}) {
            for (bool utf8 : {false, true}) {
                char word[Command::wordSize];
                std::memcpy(word, command.word[i], before + 1);
                decodeArgument(word, version, utf8);
                // Decoding works in place: it may never need more room.
                if (std::strlen(word) > before)
                    std::abort();
            }
        }
        // A name of plain ASCII comes back unchanged through the listing
        // encoding and the decoding of protocol 4.
        bool ascii = true;
        for (size_t k = 0; k < before; ++k)
            ascii = ascii && static_cast<unsigned char>(command.word[i][k]) < 128;
        if (ascii) {
            String encoded = encodeName(command.word[i]);
            std::string round(encoded.c_str());
            if (round.size() < Command::wordSize) {
                char word[Command::wordSize];
                std::memcpy(word, round.c_str(), round.size() + 1);
                decodeArgument(word, 4, false);
                if (std::strcmp(word, command.word[i]) != 0)
                    std::abort();
            }
        }
    }
    return 0;
}
