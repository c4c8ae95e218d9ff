# The reader of a description's checked settings (description.py's output:
# one key=value a line, a list key once per item), for the recipe's scripts;
# sourced, with $settings naming the file.

# setting KEY: KEY's value (the last line of it).
setting() { sed -n "s/^$1=//p" "$settings" | tail -1; }
# settings_list KEY: a list key's items, one a line.
settings_list() { sed -n "s/^$1=//p" "$settings"; }
