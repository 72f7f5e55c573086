#include <cstdio>

int main() {
    std::printf("qvapp: nothing to start yet\n");
    return 0;
}
