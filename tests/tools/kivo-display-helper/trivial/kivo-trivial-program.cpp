/*
 * Prints an empty JSON list and exits with status zero.
 */
#include <iostream>

int main() {
    std::cout << "[]\n";
    return 0;
}
