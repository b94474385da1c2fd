// Written by the work on this part.
