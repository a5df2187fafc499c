// Month and day names, their abbreviations and the AM/PM texts of an environment.
#pragma once

namespace kr {

struct Environment;

struct DateNames {
    // Filled by the date library.
    int initialised = 0;
};

// (Re)initialises the environment's date names; 0.
int date_names_init(Environment *env);
// Releases the owned name texts.
void date_free_names(Environment *env);

}  // namespace kr
