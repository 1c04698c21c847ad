"""The stemmer's word lists, shared by the stemmer tests (checked against NLTK's
original-algorithm mode) and the fact-encoding vectors."""

# The examples of each rule in the 1980 paper, words that tell the original
# algorithm from its later variants ("abli" not "bli", no "logi", no irregular
# forms, y -> i after any vowel), the "ion" condition, and runs of y.
PAPER_WORDS = """
caresses ponies ties caress cats feed agreed plastered bled motoring sing conflated troubled sized
hopping tanned falling hissing fizzed failing filing happy sky relational conditional rational
valenci hesitanci digitizer conformabli radicalli differentli vileli analogousli vietnamization
predication operator feudalism decisiveness hopefulness callousness formaliti sensitiviti
sensibiliti triplicate formative formalize electriciti electrical hopeful goodness revival allowance
inference airliner gyroscopic adjustable defensible irritant replacement adjustment dependent
adoption homologou communism activate angulariti homologous effective bowdlerize probate rate cease
controll roll possibly sensibly archaeology theology analogy enjoy enjoyment dying lying skies dies
news inning proceed exceed succeed generously fully opinion union onion vision fusion decision
station toy boy syzygy yyyy yyyyyyy sayy ayyy
""".split()

# Everyday words.
EVERYDAY_WORDS = """
running generalization happiness ies sses eed ing the and cat dog house houses knowledge agreement
agreements connection connections connected connecting connective beautiful beautifully quickly lazy
jumps jumped jumping national nationality rationalize organization organizations computer computers
computational communicate communication universities university conclusions engineers reliable
eventually ordinary experiments conducted
""".split()
