#include "korrapin_command.h"

int main(int argc, char **argv) { return korrapin_main(argc, argv); }
