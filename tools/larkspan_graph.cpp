// Placeholder until the graph tool lands.
#include <cstdio>

int main()
{
    std::puts("larkspan-graph: not yet");
    return 1;
}
