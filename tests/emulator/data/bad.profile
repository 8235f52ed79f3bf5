# a profile with a mistake on line 3
drives = 2
colour = blue
