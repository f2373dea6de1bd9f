// Tessolin: enciphers or deciphers a Skarnveld data file, asking on the
// console for the files, the function and the game.
#include "file_cipher.h"
#include "file_io.h"

#include <cstdint>
#include <iostream>

int main() {
    tessolin::file_io::useBinaryStandardStreams();
    std::int32_t function = 0;
    tessolin::FileCipher cipher(std::cin, std::cout, std::cerr);
    cipher.askFileNames();

    function = 0;
    std::cout << "Please select the Function that the encrypted program will perform: \n"
              << std::flush;
    std::cout << "1 - Encrypt File \n" << std::flush;
    std::cout << "2 - Decrypt File \n" << std::flush;
    tessolin::readNumber(std::cin, function);

    if (function == 1 && !cipher.encryptFile()) return 1;
    if (function == 2 && !cipher.decryptFile()) return 1;

    cipher.reportFinished();
    return 0;
}
