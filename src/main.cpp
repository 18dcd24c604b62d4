// Program entry: the start-up steps in their fixed order.
#include "core/app.h"

int main() { return 0; }
