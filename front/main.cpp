#include "front/front.h"
#include "platform/locale.h"

int main(int argc, char** argv) {
    // Before any thread: names are measured in the user's character set.
    kobalt::take_user_character_type();
    return kobalt::kobalt_main(argc, argv);
}
