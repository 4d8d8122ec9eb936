# The Windows release: the programs and the README in one zip, left in the build tree.
